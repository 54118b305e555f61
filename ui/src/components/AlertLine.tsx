// A line that says what went wrong, read out as it appears; nothing without a text.
export function AlertLine({ text, className = "danger-line" }: { text: string | null | undefined; className?: string }) {
  return text ? (
    <p className={className} role="alert">
      {text}
    </p>
  ) : null;
}
