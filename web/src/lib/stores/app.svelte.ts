// Shared page state: reactive records that live as long as the page and are
// never stored, so every start begins from these initial values.

export interface PermissionState {
  /** The system-audio capture permission is held. */
  audioPermsEnabled: boolean;
  /** The microphone permission is held. */
  micPermsEnabled: boolean;
}

export interface Flag {
  value: boolean;
}

export type NoteStatus = 'idle' | 'recording' | 'recording_done' | 'transcribing' | 'summarizing' | 'completed';
/** A meeting's own stage; "failed" once a step of its latest run failed. */
export type MeetingStatus = NoteStatus | 'failed';

export interface RecordingState {
  isRunning: boolean;
  /** Slug of the meeting being recorded. */
  activeNoteSlug: string | null;
  /** Stage of the most recently started run. */
  noteStatus: NoteStatus;
  /** Start of the latest recording, ms since the epoch; never cleared. */
  recordingStartTime: number | null;
  /** Whole seconds since `recordingStartTime`. */
  recordingElapsed: number;
}

export const permissionState: PermissionState = $state({ audioPermsEnabled: false, micPermsEnabled: false });
export const workspacePanelOpen: Flag = $state({ value: false });
export const notificationsPanelOpen: Flag = $state({ value: false });
export const settingsDialogOpen: Flag = $state({ value: false });
export const recordingState: RecordingState = $state({
  isRunning: false,
  activeNoteSlug: null,
  noteStatus: 'idle',
  recordingStartTime: null,
  recordingElapsed: 0
});
