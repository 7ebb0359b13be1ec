// The page's only way to the window shell. The shell defines window.__SK__
// before any module runs; everything else reaches it only through `call`,
// `send` and `listen`.

export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Sends a command; resolves with its answer, rejects with the error text.
export function call(cmd, args) {
  try {
    const sk = window.__SK__;
    if (!sk || typeof sk.invoke !== 'function') return Promise.reject('bridge unavailable');
    return Promise.resolve(sk.invoke(cmd, args === undefined ? {} : args)).catch((e) => {
      throw errText(e);
    });
  } catch (e) {
    return Promise.reject(errText(e));
  }
}

// Sends a command without waiting for it; its failure is of no interest.
export function send(cmd, args) {
  call(cmd, args).catch(() => {});
}

// Registers a handler for an event of the shell.
export function listen(name, fn) {
  const sk = window.__SK__;
  if (sk && typeof sk.listen === 'function') sk.listen(name, fn);
}
