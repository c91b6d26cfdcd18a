import "./spinner.css";

// A small turning ring beside a status line; the line itself says what is happening.
export function Spinner() {
  return <span className="spinner" aria-hidden="true" />;
}
