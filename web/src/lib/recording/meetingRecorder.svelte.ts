// Recording and processing of one meeting: the native dual recording, the
// page's own microphone capture streamed to the native side, the faults the
// native side reports, the stop, the transcription and the hand-over to the
// summary. One recorder per meeting for the whole page life: the capture and
// the sequences go on when the meeting's screen is left, and a later opening
// of the screen shows the same recorder.

import { toast } from 'svelte-sonner';
import { toastFailure } from '$lib/errors';
import { invoke } from '$lib/native/commands';
import { recordingState, type MeetingStatus } from '$lib/stores/app.svelte';
import { loadLanguageModel } from '$lib/chat/languageModel';
import { summarizeMeeting, type SummaryTarget } from '$lib/chat/summary';
import type { MeetingTranscript } from '$lib/meeting/transcript';
import { listen, type UnlistenFn } from '$lib/native/event';
import { CaptureClock, samplesToByteList } from './audioBytes';
import {
  appendsSettled,
  beginRun,
  meetingStatus,
  oneTranscriptionAtATime,
  processingSlugs,
  runOf,
  setRunStatus,
  trackAppend
} from './processingRuns.svelte';
import { earlierRecording } from './earlierRecording';
import { faultToastText, readRecordingFault, RECORDING_FAULT_EVENT, stopAnswerFaults } from './recordingFaults';
import { recordingPaths, transcriptionPaths } from './recordingPaths';

import {
  ANOTHER_RECORDING_TEXT,
  CHECK_FAILED_TEXT,
  MICROPHONE_FAILED_TEXT,
  START_FAILED_TEXT,
  STILL_PROCESSING_TEXT,
  STOP_FAILED_TEXT,
  TRANSCRIPTION_FAILED_TEXT
} from './recordingTexts';

const TRANSCRIPTION_DELAY_MS = 2000;
const TICK_MS = 1000;

export interface AudioCapture {
  context: AudioContext | null;
  processor: ScriptProcessorNode | null;
  stream: MediaStream | null;
  microphone: MediaStreamAudioSourceNode | null;
  micFilePath: string;
  sysFilePath: string;
}

/** What the open screen of the meeting does with a run's results. */
export interface ProcessingTarget extends SummaryTarget {
  showTranscript?(transcript: MeetingTranscript): void;
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const recorders = new Map<string, MeetingRecorder>();

/** The meeting's recorder: the one already recording or processing it, or a new one. */
export function recorderOf(slug: string, target: () => ProcessingTarget | null): MeetingRecorder {
  let recorder = recorders.get(slug);
  if (!recorder) recorders.set(slug, (recorder = new MeetingRecorder(slug, target)));
  return recorder;
}

/** Drops the meeting's recorder when nothing of it is under way. */
export function forgetIdleRecorder(slug: string): void {
  const recorder = recorders.get(slug);
  if (recorder && !recorder.recordingThis && !recorder.processing) {
    recorder.stopTick();
    recorders.delete(slug);
  }
}

export class MeetingRecorder {
  audioCapture: AudioCapture = {
    context: null,
    processor: null,
    stream: null,
    microphone: null,
    micFilePath: '',
    sysFilePath: ''
  };
  /** The displayed elapsed seconds. */
  elapsed = $state(0);
  private tick: ReturnType<typeof setInterval> | null = null;
  private released = false;
  private stopFaults: UnlistenFn | null = null;
  // Fault messages already shown during this recording, so the stop answer's lines do not repeat them.
  private faultsShown = new Set<string>();

  constructor(
    readonly slug: string,
    private readonly target: () => ProcessingTarget | null
  ) {}

  /** This screen's meeting is the one being recorded. */
  get recordingThis(): boolean {
    return recordingState.isRunning && recordingState.activeNoteSlug === this.slug;
  }

  /** Its earlier recording is still being stopped, transcribed or summarised. */
  get processing(): boolean {
    return processingSlugs.has(this.slug);
  }

  /** The stage of this meeting's own latest run. */
  get status(): MeetingStatus {
    return meetingStatus(this.slug);
  }

  async takeRecordingPaths(): Promise<void> {
    Object.assign(this.audioCapture, await recordingPaths(this.slug));
  }

  startTick(): void {
    if (this.tick !== null) return;
    this.tick = setInterval(() => {
      if (this.status !== 'recording' || recordingState.recordingStartTime === null) return;
      const seconds = Math.floor((Date.now() - recordingState.recordingStartTime) / 1000);
      this.elapsed = seconds;
      recordingState.recordingElapsed = seconds;
    }, TICK_MS);
  }

  stopTick(): void {
    if (this.tick === null) return;
    clearInterval(this.tick);
    this.tick = null;
  }

  /** Why a start is refused now, or null; '' for a refusal that needs no word. */
  private refusal(): string | null {
    if (recordingState.isRunning && recordingState.activeNoteSlug !== this.slug) return ANOTHER_RECORDING_TEXT;
    if (this.recordingThis) return '';
    if (this.processing) return STILL_PROCESSING_TEXT;
    return null;
  }

  private refused(): boolean {
    const reason = this.refusal();
    if (reason) toast.error(reason);
    return reason !== null;
  }

  /**
   * Start Recording on a meeting that may have been recorded before: when it
   * has recordings or results, `consent` is asked with their names, and only
   * its yes lets the start replace them.
   */
  async startRecordingWithConsent(consent: (replaced: string[]) => Promise<boolean>): Promise<boolean> {
    if (this.refused()) return false;
    let replaced: string[];
    try {
      replaced = await earlierRecording(this.slug);
    } catch (error) {
      console.error('Failed to check the earlier recording:', error);
      toastFailure(CHECK_FAILED_TEXT, error);
      return false;
    }
    if (replaced.length > 0 && !(await consent(replaced))) return false;
    return this.startRecording();
  }

  /** Answers false when the start was refused (another recording, or this meeting still processing). */
  async startRecording(): Promise<boolean> {
    if (this.refused()) return false;
    this.startTick();
    let nativeStarted = false;
    try {
      setRunStatus(this.slug, beginRun(this.slug), 'recording');
      recordingState.isRunning = true;
      recordingState.activeNoteSlug = this.slug;
      recordingState.recordingStartTime = Date.now();
      recordingState.recordingElapsed = 0;
      this.elapsed = 0;
      await this.takeRecordingPaths();
      await this.listenForFaults();
      await invoke('initialize_audio_file', { filepath: this.audioCapture.micFilePath });
      await invoke('start_dual_recording', {
        micFilepath: this.audioCapture.micFilePath,
        sysFilepath: this.audioCapture.sysFilePath
      });
      nativeStarted = true;
      await this.captureMicrophone();
    } catch (error) {
      console.error('Failed to start capture:', error);
      toastFailure(nativeStarted ? MICROPHONE_FAILED_TEXT : START_FAILED_TEXT, error);
      // With no native recording under way its stop is bound to fail: that is no news.
      await this.stopRecording(nativeStarted);
    }
    return true;
  }

  private async listenForFaults(): Promise<void> {
    await this.unlistenFaults();
    this.faultsShown.clear();
    this.stopFaults = await listen(RECORDING_FAULT_EVENT, (event) => this.faultReported(event.payload));
  }

  private async unlistenFaults(): Promise<void> {
    const stop = this.stopFaults;
    this.stopFaults = null;
    await stop?.().catch((error) => console.error('Failed to remove the fault listener:', error));
  }

  /** Shown at once; a fault that stopped the recording leads on as a stop does. */
  private faultReported(payload: unknown): void {
    const fault = readRecordingFault(payload);
    const { micFilePath, sysFilePath } = this.audioCapture;
    if (fault === null || (fault.filePath !== micFilePath && fault.filePath !== sysFilePath)) return;
    console.error('Recording fault:', fault);
    this.faultsShown.add(fault.message);
    toast.error(faultToastText(fault));
    if (fault.stopped && this.recordingThis) void this.stopRecording();
  }

  /** The step a failed run left undone, run again: from the recordings on disk, or the summary alone. */
  async retry(step: 'transcription' | 'summary', transcript: MeetingTranscript | null): Promise<void> {
    if (this.recordingThis || this.processing) return;
    const run = beginRun(this.slug);
    processingSlugs.add(this.slug);
    try {
      if (step === 'transcription') {
        await this.takeRecordingPaths();
        await this.runTranscription(run);
      } else {
        const setStatus = (status: MeetingStatus) => setRunStatus(this.slug, run, status);
        setStatus('summarizing');
        await loadLanguageModel();
        await summarizeMeeting(this.slug, transcript, this.target, setStatus);
      }
    } finally {
      processingSlugs.delete(this.slug);
    }
  }

  async captureMicrophone(): Promise<void> {
    this.released = false;
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: {
        channelCount: 1,
        sampleRate: 48000,
        sampleSize: 32,
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true
      }
    });
    if (this.released) {
      // The screen was left while the microphone was being opened.
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    const capture = this.audioCapture;
    capture.stream = stream;
    capture.context = new AudioContext({ sampleRate: 48000 });
    capture.microphone = capture.context.createMediaStreamSource(stream);
    capture.processor = capture.context.createScriptProcessor(2048, 1, 1);
    const clock = new CaptureClock();
    const context = capture.context;
    capture.processor.onaudioprocess = (event) => {
      const input = event.inputBuffer;
      const capturedAt = clock.stamp(event.playbackTime, context.currentTime, input.length, input.sampleRate);
      this.sendAudioChunk(input.getChannelData(0), capturedAt);
    };
    capture.microphone.connect(capture.processor);
    capture.processor.connect(capture.context.destination);
  }

  /** `capturedAt`: when the buffer's first sample was captured, ms since the epoch. */
  sendAudioChunk(samples: Float32Array, capturedAt: number): void {
    if (this.audioCapture.context === null) return;
    const filepath = this.audioCapture.micFilePath;
    const audioData = samplesToByteList(samples);
    const call = invoke('append_audio_data', { filepath, audioData, capturedAt }).catch((error) =>
      console.error('Error sending audio chunk:', error)
    );
    trackAppend(filepath, call);
  }

  releaseCapture(): void {
    this.released = true;
    const capture = this.audioCapture;
    if (capture.stream) for (const track of capture.stream.getTracks()) track.stop();
    if (capture.processor) {
      capture.processor.onaudioprocess = null;
      capture.processor.disconnect();
    }
    capture.microphone?.disconnect();
    if (capture.context) void capture.context.close().catch(() => undefined);
    capture.stream = null;
    capture.processor = null;
    capture.microphone = null;
    capture.context = null;
  }

  async stopRecording(nativeRunning = true): Promise<void> {
    const run = runOf(this.slug);
    processingSlugs.add(this.slug);
    try {
      recordingState.isRunning = false;
      recordingState.activeNoteSlug = null;
      setRunStatus(this.slug, run, 'recording_done');
      this.releaseCapture();
      this.stopTick();
      await this.finalizeRecording(run, nativeRunning);
    } catch (error) {
      console.error('Failed to stop capture:', error);
      setRunStatus(this.slug, run, 'failed');
      toastFailure(STOP_FAILED_TEXT, error);
    } finally {
      processingSlugs.delete(this.slug);
    }
  }

  async finalizeRecording(run = runOf(this.slug), nativeRunning = true): Promise<void> {
    setRunStatus(this.slug, run, 'transcribing');
    const { micFilePath, sysFilePath } = this.audioCapture;
    try {
      // Buffers already sent belong in the file before it is finalised.
      await appendsSettled(micFilePath);
      const answer = await invoke('stop_dual_recording', { micFilepath: micFilePath, sysFilepath: sysFilePath });
      // What went wrong while it recorded; what is on disk is transcribed all the same.
      for (const message of stopAnswerFaults(answer)) if (!this.faultsShown.has(message)) toast.error(message);
    } catch (error) {
      console.error('Error finalizing recording:', error);
      setRunStatus(this.slug, run, 'failed');
      if (nativeRunning) toastFailure(STOP_FAILED_TEXT, error);
      return;
    } finally {
      await this.unlistenFaults();
    }
    await delay(TRANSCRIPTION_DELAY_MS);
    await this.runTranscription(run);
  }

  async runTranscription(run = runOf(this.slug)): Promise<void> {
    const setStatus = (status: MeetingStatus) => setRunStatus(this.slug, run, status);
    setStatus('transcribing');
    let transcript: MeetingTranscript;
    try {
      transcript = await oneTranscriptionAtATime(async () => {
        const paths = await transcriptionPaths(this.slug);
        return invoke('transcribe_meeting', {
          ...paths,
          micAudioPath: this.audioCapture.micFilePath,
          systemAudioPath: this.audioCapture.sysFilePath
        });
      });
    } catch (error) {
      console.error('Error during transcription:', error);
      setStatus('failed');
      toastFailure(TRANSCRIPTION_FAILED_TEXT, error);
      return;
    }
    this.target()?.showTranscript?.(transcript);
    await loadLanguageModel();
    console.log('transcriptionResultMic', transcript);
    console.log('Transcription completed successfully!');
    setStatus('summarizing');
    await summarizeMeeting(this.slug, transcript, this.target, setStatus);
  }
}
