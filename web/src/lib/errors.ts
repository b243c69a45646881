// How the page words a failure for the console and for toasts.
import { toast } from 'svelte-sonner';

/** An error's message without its details (which may echo request data). */
export function describeError(error: unknown): string {
  // Media errors are DOMExceptions, which not every engine makes Errors.
  if (error instanceof Error || error instanceof DOMException) return `${error.name}: ${error.message}`;
  if (typeof error === 'object' && error !== null && 'message' in error) return String(error.message);
  return String(error);
}

/** An error toast: what failed, then the failed step's own message. */
export function toastFailure(text: string, error: unknown): void {
  toast.error(`${text}: ${describeError(error)}`);
}
