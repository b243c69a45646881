// What the user is told when a recording cannot start, or a step of its
// processing fails: each failure toast carries the failed step's message.

export const ANOTHER_RECORDING_TEXT = 'Another meeting is being recorded. Stop that recording first.';
export const STILL_PROCESSING_TEXT = 'This meeting is still being processed.';
export const START_FAILED_TEXT = 'Could not start the recording';
export const MICROPHONE_FAILED_TEXT = 'Could not open the microphone';
export const STOP_FAILED_TEXT = 'Could not stop the recording';
export const TRANSCRIPTION_FAILED_TEXT = 'Transcription failed';
export const CHECK_FAILED_TEXT = 'Could not check the earlier recording';
