// Faults the native side reports while a meeting records: the
// "recording-fault" event the moment a side fails, and the fault lines that
// close the answer of `stop_dual_recording`. Both come from outside the page:
// read defensively, texts bounded.

export const RECORDING_FAULT_EVENT = 'recording-fault';
export const RECORDING_STOPPED_TEXT = 'Recording stopped';

const MAX_MESSAGE = 300;
const MAX_FAULT_LINES = 20;
const FAULT_MARK = '⚠️ ';

export interface RecordingFault {
  source: 'microphone' | 'system';
  filePath: string;
  message: string;
  /** The recording cannot go on: the native side has stopped both sides. */
  stopped: boolean;
}

function bounded(text: string): string {
  const trimmed = text.trim();
  return trimmed.length > MAX_MESSAGE ? trimmed.slice(0, MAX_MESSAGE) + '…' : trimmed;
}

/** The event's payload, or null when it is not one. */
export function readRecordingFault(payload: unknown): RecordingFault | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { source, file_path, message, stopped } = payload as Record<string, unknown>;
  if (source !== 'microphone' && source !== 'system') return null;
  if (typeof file_path !== 'string' || typeof message !== 'string' || typeof stopped !== 'boolean') return null;
  return { source, filePath: file_path, message: bounded(message) || 'Unknown fault', stopped };
}

/** The toast of a fault event. */
export function faultToastText(fault: RecordingFault): string {
  return fault.stopped ? `${RECORDING_STOPPED_TEXT}: ${fault.message}` : fault.message;
}

/** The messages of the "⚠️ " lines after the first line of a stop answer. */
export function stopAnswerFaults(answer: unknown): string[] {
  if (typeof answer !== 'string') return [];
  return answer
    .split('\n')
    .slice(1)
    .filter((line) => line.startsWith(FAULT_MARK))
    .map((line) => bounded(line.slice(FAULT_MARK.length)))
    .filter((message) => message !== '')
    .slice(0, MAX_FAULT_LINES);
}
