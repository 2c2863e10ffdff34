// The settings the trace tasks share.
import { SelectField } from "../board";
import { minutesLabel, traceTimeLimitOptions } from "./traceRules";

/** The longest a trace run may last, in seconds, offered in minutes. */
export function TraceTimeLimitField({ value, onChange }: { value: number; onChange: (seconds: number) => void }) {
  return (
    <SelectField
      label="最长训练时间"
      value={value}
      options={traceTimeLimitOptions}
      optionLabel={minutesLabel}
      onChange={onChange}
    />
  );
}
