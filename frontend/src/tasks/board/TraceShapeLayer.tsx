// The layer that carries a task's shape on the board. On the launch screen
// it is editable: a press on the shape moves it, a press on the corner
// handle resizes it about its centre, and every change is clamped so the
// shape stays on the board.
import { useEffect, useRef, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { clampShapeTransform, type ShapeTransform } from "./boardKit";

interface Drag {
  kind: "move" | "resize";
  pointerId: number;
  startX: number;
  startY: number;
  start: ShapeTransform;
  rect: DOMRect;
}

export interface TraceShapeLayerProps {
  transform: ShapeTransform;
  onChange: (transform: ShapeTransform) => void;
  extentX: number;
  extentY: number;
  editable: boolean;
  children?: ReactNode;
}

function boardPoint(rect: DOMRect, clientX: number, clientY: number) {
  return {
    x: rect.width > 0 ? ((clientX - rect.left) / rect.width) * 100 : 50,
    y: rect.height > 0 ? ((clientY - rect.top) / rect.height) * 100 : 50,
  };
}

export function TraceShapeLayer({ transform, onChange, extentX, extentY, editable, children }: TraceShapeLayerProps) {
  const drag = useRef<Drag | null>(null);

  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      const d = drag.current;
      if (!d || e.pointerId !== d.pointerId) return;
      e.preventDefault();
      const p = boardPoint(d.rect, e.clientX, e.clientY);
      const next: ShapeTransform =
        d.kind === "move"
          ? { ...d.start, centerX: d.start.centerX + (p.x - d.startX), centerY: d.start.centerY + (p.y - d.startY) }
          : {
              ...d.start,
              scale: Math.max(Math.abs(p.x - d.start.centerX) / extentX, Math.abs(p.y - d.start.centerY) / extentY),
            };
      onChange(clampShapeTransform(next, extentX, extentY));
    };
    const onEnd = (e: PointerEvent) => {
      if (drag.current && e.pointerId === drag.current.pointerId) drag.current = null;
    };
    window.addEventListener("pointermove", onMove, { passive: false });
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
    };
  }, [extentX, extentY, onChange]);

  const begin = (kind: Drag["kind"]) => (e: ReactPointerEvent<HTMLElement>) => {
    if (!editable) return;
    const board = (e.currentTarget as HTMLElement).closest(".zuzu-trace-board");
    if (!board) return;
    const rect = board.getBoundingClientRect();
    if (e.clientX < rect.left || e.clientX > rect.right || e.clientY < rect.top || e.clientY > rect.bottom) return;
    const p = boardPoint(rect, e.clientX, e.clientY);
    e.preventDefault();
    e.stopPropagation();
    try {
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    } catch {
      // a pointer that is already gone cannot be captured; the drag still works through the window listeners
    }
    drag.current = { kind, pointerId: e.pointerId, startX: p.x, startY: p.y, start: { ...transform }, rect };
  };

  const style: CSSProperties = {
    transform: `translate(${transform.centerX - 50}%, ${transform.centerY - 50}%) scale(${transform.scale})`,
  };
  return (
    <>
      <div
        className={`zuzu-trace-shape-layer${editable ? " is-editable" : ""}`}
        style={style}
        onPointerDown={editable ? begin("move") : undefined}
      >
        {children}
      </div>
      {editable ? (
        <button
          type="button"
          className="zuzu-trace-resize-handle"
          aria-label="拖动调整图形大小"
          style={{ left: `${transform.centerX + extentX * transform.scale}%`, top: `${transform.centerY + extentY * transform.scale}%` }}
          onPointerDown={begin("resize")}
        />
      ) : null}
    </>
  );
}
