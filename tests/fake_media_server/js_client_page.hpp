#pragma once
// The page script of the LiveKit JS client tests and benchmark.

#include <string_view>

namespace kest::test {

// Helpers the test scripts share; each JS client in the page is a Room kept
// in `clients` under a name, with what it received.
inline constexpr std::string_view kPageScript = R"JS(
window.clients = {};
window.clientLog = [];
window.addEventListener('unhandledrejection', e => clientLog.push('unhandled ' + String(e.reason)));
LivekitClient.setLogLevel('debug');
LivekitClient.setLogExtension((level, message, context) => {
  if (clientLog.length < 2000) clientLog.push(level + ' ' + message + ' ' + JSON.stringify(context || {}).slice(0, 4000));
});
// `options`: dynacast (off unless asked for), videoCodec ('vp8' unless named).
window.joinRoom = async (name, url, token, options = {}) => {
  const L = LivekitClient;
  const room = new L.Room({singlePeerConnection: false, adaptiveStream: false, dynacast: !!options.dynacast,
                           publishDefaults: {simulcast: false, videoCodec: options.videoCodec || 'vp8'}});
  const client = {room, videos: {}, data: [], responses: [], events: []};
  for (const event of [L.RoomEvent.Reconnecting, L.RoomEvent.SignalReconnecting, L.RoomEvent.Reconnected,
                       L.RoomEvent.Disconnected, L.RoomEvent.Moved])
    room.on(event, () => client.events.push(event));
  room.on(L.RoomEvent.TrackSubscribed, (track, publication, participant) => {
    if (track.kind !== 'video') return;
    const video = track.attach();
    video.muted = true;
    document.body.appendChild(video);
    client.videos[participant.identity + '/' + publication.source] = {track, video};
  });
  room.on(L.RoomEvent.TrackUnsubscribed, (track, publication, participant) => {
    delete client.videos[participant.identity + '/' + publication.source];
  });
  room.on(L.RoomEvent.DataReceived, (payload, participant, kind, topic) => {
    client.data.push({text: new TextDecoder().decode(payload), from: participant ? participant.identity : '',
                      topic: topic || ''});
  });
  await room.connect(url, token, {autoSubscribe: true});
  // The server's answers to requests it refused.
  room.engine.on('signalRequestResponse', r =>
    client.responses.push({reason: r.reason, request: r.request.case, message: r.message}));
  clients[name] = client;
  return room.localParticipant.sid;
};
// What a client receives: per remote video, frames decoded, size and the
// centre pixel; the data packets.
window.received = async name => {
  const client = clients[name];
  const videos = {};
  for (const [key, {track, video}] of Object.entries(client.videos)) {
    let decoded = 0;
    const stats = await track.receiver.getStats();
    stats.forEach(r => { if (r.type === 'inbound-rtp') decoded = r.framesDecoded || 0; });
    let pixel = [0, 0, 0];
    if (video.videoWidth > 0) {
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth; canvas.height = video.videoHeight;
      const context = canvas.getContext('2d');
      context.drawImage(video, 0, 0);
      pixel = Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data).slice(0, 3);
    }
    videos[key] = {decoded, width: video.videoWidth, pixel};
  }
  return {videos, data: client.data};
};
)JS";

}  // namespace kest::test
