// Runs the meeting-prompt decision in the main window: feeds it the detector's
// snapshots and a 500 ms clock, starts and stops the native detector with the
// sign-in state, and shows the prompt. A generation number makes every late
// answer of an earlier run harmless.
import type { Session } from '@supabase/supabase-js';
import { meetingDetectStart, meetingDetectStop, meetingPromptHideCommand, meetingPromptShowCommand } from './commands';
import { eventNames } from './events';
import { isDesktopShell, listenGuarded, listenNative, type Unsubscribe } from './nativeBridge';
import { detectionOfferEnabled, readMutedServices } from './meetingPrompt';
import {
  forgetAfterOwnRecording,
  initialDecisionState,
  parseMeetingSnapshot,
  stepOnSnapshot,
  stepOnTick,
  tickMs,
  type DecisionContext,
  type DecisionState,
  type PromptDecision,
  type StepResult,
} from './meetingPromptDecision';

export const meetingDetectedEvent = 'kavelo:meeting-detected';

export interface MeetingPromptRunDependencies {
  readSession(): Promise<{ session: Session | null }>;
  onSessionChange(handler: (event: string, session: Session | null) => void): () => void;
  now(): number;
}

let generation = 0;
let currentCleanup: (() => void) | null = null;

function context(nowMs: number, eigenAudioActief: boolean, ingelogd: boolean): DecisionContext {
  return {
    nowMs,
    detectieAan: detectionOfferEnabled(),
    gedempt: readMutedServices(),
    eigenAudioActief,
    ingelogd,
  };
}

function announce(decision: PromptDecision, ctx: DecisionContext): void {
  console.info(`[detect] prompt voor ${decision.dienst} (via ${decision.via})`);
  window.dispatchEvent(new CustomEvent(meetingDetectedEvent, { detail: { app: decision.dienst } }));
  if (ctx.detectieAan && !ctx.gedempt.includes(decision.dienst.trim())) {
    void meetingPromptShowCommand(decision.dienst).catch(() => {});
  }
}

export function stopMeetingPromptDecision(): void {
  generation += 1;
  const cleanup = currentCleanup;
  currentCleanup = null;
  cleanup?.();
  if (isDesktopShell()) void meetingDetectStop().catch(() => {});
}

export async function startMeetingPromptDecision(deps: MeetingPromptRunDependencies): Promise<void> {
  if (!isDesktopShell()) return;
  stopMeetingPromptDecision();
  const myGeneration = generation;
  const isCurrent = () => generation === myGeneration;

  let state: DecisionState = initialDecisionState();
  let eigenAudioActief = false;
  let ingelogd = false;

  const apply = (result: StepResult, ctx: DecisionContext) => {
    state = result.state;
    if (result.decision) announce(result.decision, ctx);
  };

  try {
    ingelogd = (await deps.readSession()).session !== null;
  } catch {
    ingelogd = false;
  }

  const stopSessionFollow = deps.onSessionChange((_event, session) => {
    const now = session !== null;
    if (now === ingelogd) return;
    ingelogd = now;
    if (!isCurrent()) return;
    if (now) {
      meetingDetectStart().catch((error: unknown) => console.warn('[detect] sensor niet gestart op de inlog-flank:', error));
    } else {
      void meetingDetectStop().catch(() => {});
      void meetingPromptHideCommand().catch(() => {});
    }
  });

  let stopSnapshots: Unsubscribe;
  try {
    stopSnapshots = await listenNative(eventNames.meetingState, (payload) => {
      if (!isCurrent()) return;
      const ctx = context(deps.now(), eigenAudioActief, ingelogd);
      apply(stepOnSnapshot(state, parseMeetingSnapshot(payload), ctx), ctx);
    });
  } catch (error) {
    console.warn('[detect] sensor-luisteraar niet gezet:', error);
    stopSessionFollow();
    if (isCurrent()) void meetingDetectStop().catch(() => {});
    return;
  }

  if (ingelogd && isCurrent()) {
    await meetingDetectStart().catch((error: unknown) => console.warn('[detect] sensor niet gestart:', error));
  }

  const stopAudioState = await listenGuarded(eventNames.audioState, (payload) => {
    const audioState = (payload as { state?: unknown } | null)?.state;
    eigenAudioActief = audioState === 'recording' || audioState === 'paused';
    if (audioState === 'stopped') state = forgetAfterOwnRecording(state);
  });

  let clock: ReturnType<typeof setInterval> | undefined = undefined;
  const cleanup = () => {
    if (clock !== undefined) clearInterval(clock);
    stopSessionFollow();
    stopSnapshots();
    stopAudioState();
  };

  if (!isCurrent()) {
    cleanup();
    void meetingDetectStop().catch(() => {});
    return;
  }
  clock = setInterval(() => {
    const ctx = context(deps.now(), eigenAudioActief, ingelogd);
    apply(stepOnTick(state, ctx), ctx);
  }, tickMs);
  currentCleanup = cleanup;
}
