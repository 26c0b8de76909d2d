import { computed, onBeforeUnmount, ref } from 'vue';

/** Seconds left until a Unix time, ticking once a second. */
export function useCountdown() {
  const deadline = ref(0);
  const now = ref(Math.floor(Date.now() / 1000));
  const timer = window.setInterval(() => (now.value = Math.floor(Date.now() / 1000)), 1000);
  onBeforeUnmount(() => window.clearInterval(timer));
  const left = computed(() => Math.max(0, deadline.value - now.value));
  const text = computed(() => {
    const s = left.value;
    return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
  });
  return { deadline, left, text };
}

/** Calls work every few seconds until stopped or the page is left. */
export function usePolling(work: () => Promise<boolean>, everyMs = 2500) {
  let timer = 0;
  let stopped = true;
  const stop = () => {
    stopped = true;
    window.clearTimeout(timer);
  };
  const start = () => {
    stop();
    stopped = false;
    const tick = async () => {
      if (stopped) return;
      const done = await work().catch(() => false);
      if (!done && !stopped) timer = window.setTimeout(tick, everyMs);
    };
    timer = window.setTimeout(tick, everyMs);
  };
  onBeforeUnmount(stop);
  return { start, stop };
}
