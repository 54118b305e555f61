/** A failed call's text as the thread's panels show it: an error's message, else the value as text. */
export const failureText = (failure: unknown) => String(failure instanceof Error ? failure.message : failure);
