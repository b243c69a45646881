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
