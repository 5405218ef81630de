// Date and time as written into the note: en-US, local time zone at the moment of use.

const dateFormat = () => new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
const timeFormat = () => new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });

/** "Mar 9, 2025" */
export function formatDate(date: Date): string {
  return dateFormat().format(date);
}

/** "3:07 PM" (the separator before AM/PM is whatever the platform yields). */
export function formatTime(date: Date): string {
  return timeFormat().format(date);
}

/** The entry time: padded to 8 characters on the left, then to 16 on the right. */
export function formatEntryTime(date: Date): string {
  return formatTime(date).padStart(8).padEnd(16);
}
