// The worker that runs window.kvdevice.render's sessions, with a module instance of its own.
importScripts('kvdevice.js');

const core = import('./render-session.js');

onmessage = async (e) => {
  const {id, request, firmware} = e.data;
  try {
    const r = await (await core).renderSession(request, firmware);
    postMessage({id, samples: r.samples, rate: r.rate, events: r.events}, [r.samples.buffer]);
  } catch (err) {
    postMessage({id, error: err && err.message ? err.message : String(err)});
  }
};
