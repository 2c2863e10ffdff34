// Controls of the movement tasks' settings drawers.
import { useId } from "react";
import { channelWidthRange } from "./boardKit";

export function RangeField({
  label,
  value,
  min,
  max,
  step = 1,
  output,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  output: string;
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <div className="zuzu-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
      <output htmlFor={id}>{output}</output>
    </div>
  );
}

/** The channel width slider, shown as a percentage. */
export function ChannelWidthField({ label, value, onChange }: { label: string; value: number; onChange: (value: number) => void }) {
  return (
    <RangeField
      label={label}
      value={value}
      min={channelWidthRange.min}
      max={channelWidthRange.max}
      step={channelWidthRange.step}
      output={`${value}%`}
      onChange={onChange}
    />
  );
}

export function SelectField<T extends number | string>({
  label,
  value,
  options,
  optionLabel,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly T[];
  optionLabel: (option: T) => string;
  onChange: (value: T) => void;
}) {
  const id = useId();
  return (
    <div className="zuzu-field">
      <label htmlFor={id}>{label}</label>
      <select
        id={id}
        value={String(value)}
        onChange={(e) => {
          const picked = options.find((o) => String(o) === e.currentTarget.value);
          if (picked !== undefined) onChange(picked);
        }}
      >
        {options.map((o) => (
          <option key={String(o)} value={String(o)}>
            {optionLabel(o)}
          </option>
        ))}
      </select>
      <span aria-hidden="true" />
    </div>
  );
}

export interface ModeCard<T extends string> {
  value: T;
  title: string;
  text: string;
}

export function ModeCards<T extends string>({ cards, value, onChange }: { cards: readonly ModeCard<T>[]; value: T; onChange: (value: T) => void }) {
  return (
    <div className="zuzu-mode-cards">
      {cards.map((card) => (
        <button
          key={card.value}
          type="button"
          className={card.value === value ? "selected" : undefined}
          aria-pressed={card.value === value}
          onClick={() => onChange(card.value)}
        >
          <strong>{card.title}</strong>
          <small>{card.text}</small>
        </button>
      ))}
    </div>
  );
}
