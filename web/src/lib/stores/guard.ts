// The start-up guard: the first screen for what the page knows at start.

export interface GuardFacts {
  signedIn: boolean;
  audioPermsEnabled: boolean;
  micPermsEnabled: boolean;
  /** Asked only when the earlier tests pass. */
  modelsPresent: () => Promise<boolean>;
}

export async function guardTarget(facts: GuardFacts): Promise<string> {
  if (!facts.signedIn) return '/auth';
  if (!(facts.audioPermsEnabled && facts.micPermsEnabled)) return '/auth/permission';
  if (!(await facts.modelsPresent())) return '/auth/download';
  return '/private/dashboard';
}

/**
 * Whether the guard's answer should move the page. The checks take a while on
 * a busy machine, and a user who is let in may already have opened a meeting
 * from the list: the plain "go to the list" must not pull them back.
 */
export function guardMoves(target: string, pathname: string): boolean {
  return !(target === '/private/dashboard' && pathname.startsWith('/private/'));
}
