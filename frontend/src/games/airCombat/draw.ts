// Air combat: everything drawn on the battlefield's 2-D canvas each frame —
// the landscape, particles, drops with their icons and labels, projectiles
// in batched paths, enemy sprites with rings, shield arcs, weak points and
// health bars, the player's aircraft with flames, drones, laser, immunity
// aura and shield ring, the aiming line and reticle — and the radar in the
// bottom-right corner. The reduced-effects flag drops most glows and some
// decorations when frames grow slow or the battle grows crowded.
import { drawBackground, type BackgroundRenderer } from "./background";
import { bossWeakPoint, powerUpColors, powerUpDescriptions, powerUpNames, type AirCombatDrop, type AirCombatEnemy, type AirCombatState } from "./combat";
import { dronePosition } from "./step";
import { clamp, isOnScreen, laserLength, projectToRadar, worldToScreen, type EnemyKind, type Point, type PowerUpKind } from "./rules";

export interface AirCombatImages {
  player?: HTMLImageElement | null;
  enemies?: HTMLImageElement | null;
}

export const enemySpriteCells: Readonly<Record<EnemyKind, readonly [number, number]>> = Object.freeze({
  scout: [0, 0],
  tracker: [1, 0],
  turret: [2, 0],
  shield: [0, 1],
  splitter: [1, 1],
  boss: [2, 1],
});

const TAU = Math.PI * 2;
type Ctx = CanvasRenderingContext2D;

const ready = (image: HTMLImageElement | null | undefined): image is HTMLImageElement =>
  !!image && image.complete && image.naturalWidth > 0;

function glow(ctx: Ctx, blur: number, color: string, reduced: boolean) {
  ctx.shadowBlur = reduced ? 0 : blur;
  ctx.shadowColor = color;
}

function noGlow(ctx: Ctx) {
  ctx.shadowBlur = 0;
  ctx.shadowColor = "transparent";
}

/** Where a speed line starts this frame, or nothing when it is too far from the edges. */
export function speedLinePoint(i: number, width: number, height: number, offset: number, s: number, c: number): Point | undefined {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  const baseX = (193 * i + 71) % w;
  const baseY = (127 * i + 43) % h;
  const x = (((baseX + s * offset) % width) + width) % width;
  const y = (((baseY + c * offset) % height) + height) % height;
  const edge = Math.min(x, y, width - x, height - y);
  return edge > 0.34 * Math.min(width, height) ? undefined : { x, y };
}

export function drawSpeedLines(ctx: Ctx, state: AirCombatState, width: number, height: number): void {
  const throttle = state.throttle;
  if (throttle < 0.34) return;
  const a = clamp((throttle - 0.34) / 0.66, 0, 1);
  const s = Math.cos(state.player.angle - Math.PI / 2);
  const c = Math.sin(state.player.angle - Math.PI / 2);
  const offset = state.elapsedMs * (0.055 + 0.08 * a);
  ctx.save();
  ctx.strokeStyle = "rgba(221, 248, 251, " + (0.07 + 0.12 * a) + ")";
  ctx.lineWidth = 1.2;
  ctx.lineCap = "round";
  ctx.beginPath();
  for (let i = 0; i < 14; i += 1) {
    const p = speedLinePoint(i, width, height, offset, s, c);
    if (!p) continue;
    const len = 8 + 19 * a + 3 * (i % 3);
    ctx.moveTo(p.x, p.y);
    ctx.lineTo(p.x - s * len, p.y - c * len);
  }
  ctx.stroke();
  ctx.restore();
}

function drawParticles(ctx: Ctx, state: AirCombatState, width: number, height: number, reduced: boolean) {
  for (const p of state.particles) {
    const at = worldToScreen(p, state.camera, width, height);
    if (!isOnScreen(at, width, height, 35)) continue;
    const alpha = clamp(p.life / p.maximumLife, 0, 1);
    const age = 1 - alpha;
    ctx.save();
    ctx.globalAlpha = alpha;
    ctx.fillStyle = p.color;
    ctx.strokeStyle = p.color;
    if (p.kind === "smoke") {
      glow(ctx, 8, "rgba(21, 42, 51, .32)", reduced);
      ctx.beginPath();
      ctx.arc(at.x, at.y, p.radius * (0.8 + 1.35 * age), 0, TAU);
      ctx.fill();
    } else if (p.kind === "debris") {
      ctx.translate(at.x, at.y);
      ctx.rotate(p.rotation + age * p.spin);
      ctx.fillRect(-1.6 * p.radius, -0.45 * p.radius, 3.2 * p.radius, 0.9 * p.radius);
    } else {
      const speed = Math.hypot(p.vx, p.vy);
      const ux = speed > 0 ? p.vx / speed : Math.cos(p.rotation);
      const uy = speed > 0 ? p.vy / speed : Math.sin(p.rotation);
      const len = 4 + 2.4 * p.radius;
      glow(ctx, 8, p.color, reduced);
      ctx.lineWidth = Math.max(1.2, 0.65 * p.radius);
      ctx.lineCap = "round";
      ctx.beginPath();
      ctx.moveTo(at.x, at.y);
      ctx.lineTo(at.x - ux * len, at.y - uy * len);
      ctx.stroke();
    }
    ctx.restore();
  }
}

export function drawPowerUpIcon(ctx: Ctx, type: PowerUpKind, phase: number, reduced: boolean): void {
  const color = powerUpColors[type];
  ctx.save();
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = 2.8;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  glow(ctx, 14, color, reduced);
  const line = (points: readonly (readonly [number, number])[]) => {
    ctx.beginPath();
    points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.stroke();
  };
  const fillPoly = (points: readonly (readonly [number, number])[]) => {
    ctx.beginPath();
    points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.closePath();
    ctx.fill();
  };
  const circle = (x: number, y: number, r: number, fill = false) => {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, TAU);
    if (fill) ctx.fill();
    else ctx.stroke();
  };
  switch (type) {
    case "laser":
      ctx.save();
      ctx.globalAlpha *= 0.42;
      ctx.lineWidth = 7;
      line([[0, -24], [0, 24]]);
      ctx.restore();
      ctx.strokeStyle = "#efffff";
      ctx.lineWidth = 2;
      line([[0, -25], [0, 25]]);
      break;
    case "spread":
      for (const a of [-0.55, 0, 0.55]) line([[0, 15], [24 * Math.sin(a), -24 * Math.cos(a)]]);
      break;
    case "homing":
      ctx.beginPath();
      ctx.arc(0, 0, 16, 0.28, TAU - 0.7);
      ctx.stroke();
      fillPoly([[15, -10], [23, -12], [19, -4]]);
      circle(0, 0, 4, true);
      break;
    case "pierce":
      line([[0, 22], [0, -23]]);
      line([[-10, -12], [0, -23], [10, -12]]);
      line([[-9, 1], [0, -9], [9, 1]]);
      break;
    case "ring":
      circle(0, 0, 14 + 2 * Math.sin(2 * phase));
      for (let i = 0; i < 6; i += 1) {
        const a = (i / 6) * TAU + 0.18 * phase;
        circle(22 * Math.cos(a), 22 * Math.sin(a), 2.5, true);
      }
      break;
    case "drone":
      for (const x of [-11, 11]) {
        ctx.beginPath();
        ctx.moveTo(x, -15);
        ctx.lineTo(x + 8, 13);
        ctx.lineTo(x, 8);
        ctx.lineTo(x - 8, 13);
        ctx.closePath();
        ctx.stroke();
      }
      break;
    case "shield":
      ctx.save();
      ctx.globalAlpha *= 0.22;
      circle(0, 0, 25 + 2 * Math.sin(2.4 * phase), true);
      ctx.restore();
      for (const r of [14, 21, 27]) {
        ctx.beginPath();
        ctx.arc(0, 0, r, -2.72, -0.42);
        ctx.stroke();
      }
      line([[-10, -3], [-5, 11], [0, 15], [5, 11], [10, -3]]);
      break;
    case "slow":
      circle(0, 0, 19);
      line([[0, 0], [0, -12]]);
      line([[0, 0], [10, 5]]);
      break;
    case "repair":
      ctx.fillRect(-5, -21, 10, 42);
      ctx.fillRect(-21, -5, 42, 10);
      break;
    case "magnet":
      ctx.beginPath();
      ctx.arc(0, -3, 16, 0, Math.PI);
      ctx.stroke();
      line([[-16, -3], [-16, 17]]);
      line([[16, -3], [16, 17]]);
      ctx.strokeStyle = "#efffff";
      line([[-16, 11], [-16, 17]]);
      line([[16, 11], [16, 17]]);
      break;
    case "rapid":
      fillPoly([[6, -24], [-8, -3], [2, -3], [-6, 23], [13, -5], [3, -5]]);
      break;
    case "emp":
      circle(0, 0, 7);
      circle(0, 0, 14);
      circle(0, 0, 22 + 2 * Math.sin(3 * phase));
      break;
  }
  ctx.restore();
}

export function drawDrop(ctx: Ctx, drop: AirCombatDrop, state: AirCombatState, width: number, height: number, reduced: boolean): void {
  const at = worldToScreen(drop, state.camera, width, height);
  if (!isOnScreen(at, width, height, 90)) return;
  const color = powerUpColors[drop.type];
  ctx.save();
  ctx.translate(at.x, at.y + 6 * Math.sin(drop.phase));
  ctx.globalAlpha = clamp(drop.life / 1.2, 0, 1);
  const halo = ctx.createRadialGradient(0, 0, 4, 0, 0, 45);
  halo.addColorStop(0, color + "66");
  halo.addColorStop(0.55, color + "24");
  halo.addColorStop(1, color + "00");
  ctx.fillStyle = halo;
  ctx.beginPath();
  ctx.arc(0, 0, 45, 0, TAU);
  ctx.fill();
  ctx.beginPath();
  ctx.arc(0, 0, 31, 0, TAU);
  ctx.fillStyle = "rgba(4, 17, 26, .91)";
  ctx.strokeStyle = color;
  ctx.lineWidth = 2;
  glow(ctx, 22, color, reduced);
  ctx.fill();
  ctx.stroke();
  noGlow(ctx);
  drawPowerUpIcon(ctx, drop.type, drop.phase, reduced);
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") ctx.roundRect(-54, -70, 108, 32, 6);
  else ctx.rect(-54, -70, 108, 32);
  ctx.fillStyle = "rgba(3, 14, 22, .93)";
  ctx.strokeStyle = color + "99";
  ctx.lineWidth = 1;
  ctx.fill();
  ctx.stroke();
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = color;
  ctx.font = "900 11px system-ui";
  ctx.fillText(powerUpNames[drop.type], 0, -60);
  ctx.fillStyle = "rgba(225, 241, 247, .78)";
  ctx.font = "700 8px system-ui";
  ctx.fillText(powerUpDescriptions[drop.type], 0, -47);
  ctx.restore();
}

export function drawProjectiles(ctx: Ctx, state: AirCombatState, width: number, height: number, reduced: boolean): void {
  const groups = new Map<string, { hostile: boolean; color: string; radius: number; items: Point[]; trails: number[] }>();
  const homing: { x: number; y: number; vx: number; vy: number }[] = [];
  for (const shot of state.bullets) {
    const at = worldToScreen(shot, state.camera, width, height);
    if (!isOnScreen(at, width, height, 40)) continue;
    const key = (shot.hostile ? "h" : "f") + shot.color + shot.radius;
    let group = groups.get(key);
    if (!group) {
      group = { hostile: shot.hostile, color: shot.color, radius: shot.radius, items: [], trails: [] };
      groups.set(key, group);
    }
    const speed = Math.hypot(shot.vx, shot.vy) || 1;
    const back = shot.hostile ? 12 : 20;
    group.items.push(at);
    group.trails.push(at.x - (shot.vx / speed) * back, at.y - (shot.vy / speed) * back);
    if (!shot.hostile && shot.homing > 0) homing.push({ x: at.x, y: at.y, vx: shot.vx, vy: shot.vy });
  }
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  ctx.lineCap = "round";
  for (const group of groups.values()) {
    glow(ctx, group.hostile ? 10 : 14, group.color, reduced);
    ctx.strokeStyle = group.color;
    ctx.fillStyle = group.color;
    ctx.lineWidth = 1.25 * group.radius;
    ctx.beginPath();
    group.items.forEach((p, i) => {
      ctx.moveTo(p.x, p.y);
      ctx.lineTo(group.trails[2 * i]!, group.trails[2 * i + 1]!);
    });
    ctx.stroke();
    ctx.beginPath();
    for (const p of group.items) {
      ctx.moveTo(p.x + group.radius, p.y);
      ctx.arc(p.x, p.y, group.radius, 0, TAU);
    }
    ctx.fill();
  }
  noGlow(ctx);
  for (const shot of homing) {
    const speed = Math.hypot(shot.vx, shot.vy);
    ctx.save();
    ctx.translate(shot.x, shot.y);
    ctx.rotate(Math.atan2(shot.vy, shot.vx) + Math.PI / 2);
    ctx.fillStyle = "#dffbff";
    ctx.beginPath();
    ctx.moveTo(0, -6);
    ctx.lineTo(4, 5);
    ctx.lineTo(0, 3);
    ctx.lineTo(-4, 5);
    ctx.closePath();
    ctx.fill();
    ctx.strokeStyle = "rgba(74, 215, 239, .78)";
    ctx.lineWidth = 1.4;
    ctx.beginPath();
    ctx.moveTo(0, 5);
    ctx.lineTo(0, 5 + Math.min(12, speed / 70));
    ctx.stroke();
    ctx.restore();
  }
  ctx.restore();
}

export function drawEnemy(ctx: Ctx, enemy: AirCombatEnemy, state: AirCombatState, width: number, height: number, sheet: HTMLImageElement | null | undefined, reduced: boolean): void {
  const at = worldToScreen(enemy, state.camera, width, height);
  if (!isOnScreen(at, width, height, 220)) return;
  const now = state.elapsedMs;
  const boss = enemy.type === "boss";
  const z = enemy.size * (boss ? 1.5 : 1.36);
  ctx.save();
  ctx.translate(at.x, at.y);
  if (!reduced) {
    ctx.save();
    ctx.setLineDash([4, 7]);
    ctx.strokeStyle = enemy.elite ? "rgba(255, 111, 84, .58)" : "rgba(255, 171, 133, .2)";
    ctx.lineWidth = enemy.elite ? 1.5 : 1;
    ctx.beginPath();
    ctx.arc(0, 0, 0.46 * z, 0, TAU);
    ctx.stroke();
    ctx.restore();
  }
  if (enemy.elite) {
    ctx.save();
    ctx.strokeStyle = "rgba(255, 81, 61, .8)";
    ctx.lineWidth = 3;
    glow(ctx, 18, "#ff493c", reduced);
    ctx.beginPath();
    ctx.arc(0, 0, Math.max(1, 0.48 * enemy.size + 3 * Math.sin(now / 180)), 0, TAU);
    ctx.stroke();
    ctx.restore();
  }
  if (enemy.type === "shield" && enemy.shield > 0) {
    // The arc faces the way the protected front does: centred on the nose.
    const centre = enemy.angle - Math.PI / 2;
    ctx.save();
    ctx.strokeStyle = "rgba(255, 91, 80, .76)";
    ctx.lineWidth = 5;
    glow(ctx, 16, "#ff5b50", reduced);
    ctx.beginPath();
    ctx.arc(0, 0, 0.51 * enemy.size, centre - 1.02, centre + 1.02);
    ctx.stroke();
    ctx.restore();
  }
  if (ready(sheet)) {
    const [col, row] = enemySpriteCells[enemy.type];
    const cw = sheet.naturalWidth / 3;
    const ch = sheet.naturalHeight / 2;
    ctx.save();
    ctx.rotate(enemy.angle);
    glow(ctx, 18, "rgba(0,0,0,.8)", reduced);
    ctx.drawImage(sheet, col * cw, row * ch, cw, ch, -z / 2, -z / 2, z, z);
    ctx.restore();
  }
  if (boss) {
    const weak = bossWeakPoint(enemy, now);
    ctx.save();
    ctx.fillStyle = "#9ef7ff";
    glow(ctx, 18, "#42dfff", reduced);
    ctx.beginPath();
    ctx.arc(weak.x - enemy.x, weak.y - enemy.y, 7 + 2 * Math.sin(now / 130), 0, TAU);
    ctx.fill();
    ctx.restore();
  }
  if (enemy.health < enemy.maxHealth || boss) {
    const w = boss ? 140 : 0.75 * enemy.size;
    const y = -0.48 * enemy.size - 13;
    ctx.fillStyle = "rgba(0,0,0,.62)";
    ctx.fillRect(-w / 2, y, w, 5);
    ctx.fillStyle = boss ? "#ff4f4f" : "#ff8b66";
    ctx.fillRect(-w / 2, y, w * clamp(enemy.health / enemy.maxHealth, 0, 1), 5);
  }
  ctx.restore();
}

function drawPlayer(ctx: Ctx, state: AirCombatState, at: Point, sprite: HTMLImageElement | null | undefined, reduced: boolean) {
  const now = state.elapsedMs;
  const player = state.player;
  ctx.save();
  ctx.translate(at.x, at.y);
  ctx.rotate(player.angle);
  if (state.throttle > 0.04) {
    const n = 16 + 28 * state.throttle + 4 * Math.sin(now / 34);
    const flame = ctx.createLinearGradient(0, 20, 0, 20 + n);
    flame.addColorStop(0, "rgba(255,255,255,.95)");
    flame.addColorStop(0.25, "rgba(82,220,255,.9)");
    flame.addColorStop(1, "rgba(31,111,255,0)");
    ctx.fillStyle = flame;
    for (const x of [-9, 9]) {
      ctx.beginPath();
      ctx.moveTo(x - 4, 19);
      ctx.lineTo(x, 20 + n);
      ctx.lineTo(x + 4, 19);
      ctx.closePath();
      ctx.fill();
    }
  }
  if (ready(sprite)) {
    glow(ctx, 12, "rgba(3, 28, 45, .58)", reduced);
    ctx.drawImage(sprite, -48, -48, 96, 96);
  }
  ctx.restore();
}

export function drawAirCombatScene(
  ctx: Ctx,
  state: AirCombatState,
  width: number,
  height: number,
  cursor: Point,
  images: AirCombatImages,
  renderer: BackgroundRenderer | undefined,
  reduced: boolean,
): void {
  const now = state.elapsedMs;
  const player = state.player;
  ctx.clearRect(0, 0, width, height);
  drawBackground(ctx, renderer, state.camera, width, height, now);
  const shake = reduced ? 0 : clamp((player.damageFlashUntil - now) / 180, 0, 1) * 3.2;
  ctx.save();
  ctx.translate(Math.sin(0.19 * now) * shake, Math.cos(0.23 * now) * shake);
  if (!reduced) drawSpeedLines(ctx, state, width, height);
  drawParticles(ctx, state, width, height, reduced);
  for (const drop of state.drops) drawDrop(ctx, drop, state, width, height, reduced);
  drawProjectiles(ctx, state, width, height, reduced);
  for (const enemy of state.enemies) drawEnemy(ctx, enemy, state, width, height, images.enemies, reduced);
  const at = worldToScreen(player, state.camera, width, height);
  const fx = Math.cos(player.angle - Math.PI / 2);
  const fy = Math.sin(player.angle - Math.PI / 2);
  if (now < state.weapons.laserUntil) {
    const length = laserLength(width, height);
    ctx.save();
    ctx.globalCompositeOperation = "screen";
    ctx.lineCap = "round";
    ctx.beginPath();
    ctx.moveTo(at.x, at.y);
    ctx.lineTo(at.x + fx * length, at.y + fy * length);
    ctx.strokeStyle = "rgba(113, 239, 255, .42)";
    ctx.lineWidth = 18;
    ctx.shadowBlur = 30;
    ctx.shadowColor = "#43e6ff";
    ctx.stroke();
    ctx.strokeStyle = "#eaffff";
    ctx.lineWidth = 4;
    ctx.stroke();
    ctx.restore();
  }
  const drones = state.weapons.drones;
  for (let i = 0; i < drones; i += 1) {
    const drone = worldToScreen(dronePosition(state, i, drones), state.camera, width, height);
    ctx.save();
    ctx.translate(drone.x, drone.y);
    ctx.rotate(now / 850 + (i / drones) * TAU + Math.PI / 2);
    ctx.fillStyle = "#d3e9ef";
    ctx.shadowBlur = 16;
    ctx.shadowColor = "#ffd56a";
    ctx.beginPath();
    ctx.moveTo(0, -9);
    ctx.lineTo(7, 7);
    ctx.lineTo(0, 4);
    ctx.lineTo(-7, 7);
    ctx.closePath();
    ctx.fill();
    ctx.restore();
  }
  drawPlayer(ctx, state, at, images.player, reduced);
  ctx.save();
  ctx.translate(at.x, at.y);
  if (now < player.invulnerableUntil) {
    const aura = ctx.createRadialGradient(0, 0, 18, 0, 0, 54);
    aura.addColorStop(0, "rgba(147, 239, 255, .04)");
    aura.addColorStop(0.72, "rgba(104, 222, 240, .14)");
    aura.addColorStop(1, "rgba(76, 198, 224, 0)");
    ctx.fillStyle = aura;
    ctx.beginPath();
    ctx.arc(0, 0, 55, 0, TAU);
    ctx.fill();
    ctx.strokeStyle = "rgba(150, 235, 247, .82)";
    ctx.lineWidth = 2;
    ctx.shadowBlur = 20;
    ctx.shadowColor = "#63dbea";
    for (const r of [36, 41 + 1.5 * Math.sin(now / 120)]) {
      ctx.beginPath();
      ctx.arc(0, 0, r, 0, TAU);
      ctx.stroke();
    }
    ctx.shadowBlur = 0;
    ctx.globalAlpha = 0.65;
    ctx.fillStyle = "#d8fbff";
    for (let i = 0; i < 6; i += 1) {
      const a = (i / 6) * TAU + now / 900;
      ctx.beginPath();
      ctx.arc(40 * Math.cos(a), 40 * Math.sin(a), 2.6, 0, TAU);
      ctx.fill();
    }
  } else if (player.shield > 0) {
    ctx.strokeStyle = "rgba(89,183,255,.72)";
    ctx.lineWidth = 3;
    ctx.shadowBlur = 24;
    ctx.shadowColor = "#65e9ff";
    ctx.beginPath();
    ctx.arc(0, 0, 40, 0, TAU);
    ctx.stroke();
  }
  ctx.restore();
  ctx.save();
  ctx.setLineDash([5, 9]);
  ctx.strokeStyle = "rgba(130, 230, 240, " + (0.1 + 0.22 * state.throttle) + ")";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(at.x, at.y);
  ctx.lineTo(cursor.x, cursor.y);
  ctx.stroke();
  ctx.restore();
  ctx.save();
  ctx.translate(cursor.x, cursor.y);
  ctx.strokeStyle = state.throttle < 0.04 ? "#b8efff" : "#70dcff";
  ctx.lineWidth = 1.6;
  ctx.shadowBlur = 12;
  ctx.shadowColor = "#45d4ff";
  ctx.beginPath();
  ctx.arc(0, 0, 12 + 5 * state.throttle, 0, TAU);
  for (const [sx, sy] of [[1, 0], [-1, 0], [0, 1], [0, -1]] as const) {
    ctx.moveTo(sx * 24, sy * 24);
    ctx.lineTo(sx * 8, sy * 8);
  }
  ctx.stroke();
  ctx.shadowBlur = 0;
  ctx.fillStyle = "#d8f8ff";
  ctx.font = "700 9px system-ui";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(Math.round(100 * state.throttle) + "%", 0, 31);
  ctx.restore();
  ctx.restore();
  if (now < player.damageFlashUntil) {
    const px = at.x + Math.cos(player.impactAngle) * 0.58 * width;
    const py = at.y + Math.sin(player.impactAngle) * 0.58 * height;
    const vignette = ctx.createRadialGradient(px, py, 0, at.x, at.y, 0.82 * Math.max(width, height));
    vignette.addColorStop(0, "rgba(255, 79, 61, .18)");
    vignette.addColorStop(0.38, "rgba(255, 64, 52, .07)");
    vignette.addColorStop(1, "rgba(255, 48, 45, 0)");
    ctx.fillStyle = vignette;
    ctx.fillRect(0, 0, width, height);
  }
}

export function drawRadarBlip(ctx: Ctx, enemy: AirCombatEnemy, x: number, y: number, clamped: boolean, now: number, reduced: boolean): void {
  const boss = enemy.type === "boss";
  const s = enemy.elite ? 1.35 : 1;
  ctx.save();
  ctx.translate(x, y);
  ctx.fillStyle = boss ? "#ff4d3e" : "#ff675b";
  ctx.strokeStyle = boss ? "#ffb0a4" : "#ff756b";
  ctx.lineWidth = enemy.elite ? 1.8 : 1.25;
  glow(ctx, boss ? 12 : 6, "#ff4236", reduced);
  const ring = (r: number) => {
    ctx.beginPath();
    ctx.arc(0, 0, r, 0, TAU);
    ctx.stroke();
  };
  switch (enemy.type) {
    case "scout":
      ctx.beginPath();
      ctx.arc(0, 0, 2.5 * s, 0, TAU);
      ctx.fill();
      break;
    case "tracker":
      ctx.beginPath();
      ctx.moveTo(0, -4.4 * s);
      ctx.lineTo(4.1 * s, 3.6 * s);
      ctx.lineTo(-4.1 * s, 3.6 * s);
      ctx.closePath();
      ctx.fill();
      break;
    case "turret":
      ctx.fillRect(-3.6 * s, -3.6 * s, 7.2 * s, 7.2 * s);
      break;
    case "shield":
      ring(4.2 * s);
      break;
    case "splitter": {
      const side = 4.5 * 1.38 * s;
      ctx.save();
      ctx.rotate(Math.PI / 4);
      ctx.fillRect(-side / 2, -side / 2, side, side);
      ctx.restore();
      break;
    }
    case "boss": {
      const q = reduced ? 0 : 1.4 * Math.sin(now / 150);
      ctx.lineWidth = 2;
      ring(5.8 + q);
      ring(9.2 + q);
      ctx.beginPath();
      ctx.arc(0, 0, 2.8, 0, TAU);
      ctx.fill();
      break;
    }
  }
  ctx.globalAlpha = 0.82;
  if (enemy.elite && !boss) ring(7.2 * s);
  ctx.globalAlpha = 0.86;
  if (clamped) ring(boss ? 11.5 : 7.8 * s);
  ctx.restore();
}

export function radarGeometry(width: number, height: number) {
  const radius = clamp(0.105 * Math.min(width, height), 64, 88);
  return {
    radius,
    centre: { x: width - radius - 20, y: height - radius - 18 },
    display: 0.76 * radius,
    range: 1.55 * Math.max(width, height),
  };
}

export function drawRadar(ctx: Ctx, state: AirCombatState, width: number, height: number, reduced: boolean): void {
  const { radius: a, centre, display: r, range } = radarGeometry(width, height);
  ctx.save();
  ctx.translate(centre.x, centre.y);
  const disc = ctx.createRadialGradient(0, 0, 0, 0, 0, a);
  disc.addColorStop(0, "rgba(9, 45, 57, .82)");
  disc.addColorStop(0.72, "rgba(4, 24, 34, .9)");
  disc.addColorStop(1, "rgba(2, 15, 24, .96)");
  ctx.fillStyle = disc;
  ctx.beginPath();
  ctx.arc(0, 0, a, 0, TAU);
  ctx.fill();
  ctx.strokeStyle = "rgba(117, 225, 239, .72)";
  ctx.lineWidth = 1.5;
  glow(ctx, 18, "rgba(55, 205, 224, .28)", reduced);
  ctx.stroke();
  noGlow(ctx);
  ctx.save();
  ctx.beginPath();
  ctx.arc(0, 0, a - 2, 0, TAU);
  ctx.clip();
  ctx.strokeStyle = "rgba(100, 208, 223, .18)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(0, 0, 0.36 * r, 0, TAU);
  ctx.moveTo(0.72 * r, 0);
  ctx.arc(0, 0, 0.72 * r, 0, TAU);
  ctx.moveTo(-r, 0);
  ctx.lineTo(r, 0);
  ctx.moveTo(0, -r);
  ctx.lineTo(0, r);
  ctx.stroke();
  const alive = state.enemies.filter((e) => !e.dead);
  const ordered = [...alive.filter((e) => e.type !== "boss"), ...alive.filter((e) => e.type === "boss")];
  for (const enemy of ordered) {
    const p = projectToRadar({ offsetX: enemy.x - state.player.x, offsetY: enemy.y - state.player.y, detectionRange: range, displayRadius: r });
    drawRadarBlip(ctx, enemy, p.x, p.y, p.clamped, state.elapsedMs, reduced);
  }
  ctx.save();
  ctx.rotate(state.player.angle);
  ctx.fillStyle = "#9cf5ff";
  ctx.strokeStyle = "#e8fdff";
  ctx.lineWidth = 1;
  glow(ctx, 9, "#4edff2", reduced);
  ctx.beginPath();
  ([[0, -9], [4, 4], [8, 6], [0, 4.5], [-8, 6], [-4, 4]] as const).forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  ctx.closePath();
  ctx.fill();
  ctx.stroke();
  ctx.restore();
  ctx.restore();
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = "rgba(204, 247, 251, .86)";
  ctx.font = "800 9px system-ui";
  ctx.fillText("敌情雷达", 0, -a + 12);
  ctx.fillStyle = "rgba(126, 213, 225, .65)";
  ctx.font = "700 8px system-ui";
  ctx.fillText("上", 0, -r - 4);
  ctx.restore();
}
