# The real services the tests run against, private to one test run:
# a D-Bus session with an unlocked gnome-keyring (the credential store),
# PulseAudio with two null sinks and sources, and an Xvfb display.
# Sourced by scripts/test; kest_services_start exports their addresses,
# kest_services_stop ends them (registered as an exit trap).

kest_services_start() {
  # Every test process takes our webrtc plugin (scripts/lib/webrtc_plugin.sh).
  source "$(dirname "${BASH_SOURCE[0]}")/webrtc_plugin.sh"
  kest_use_webrtc_plugin
  KEST_SERVICES_DIR=$(mktemp -d /tmp/kest-services.XXXXXX)
  chmod 700 "$KEST_SERVICES_DIR"
  export XDG_RUNTIME_DIR="$KEST_SERVICES_DIR/runtime"
  export XDG_DATA_HOME="$KEST_SERVICES_DIR/data"
  export XDG_CONFIG_HOME="$KEST_SERVICES_DIR/config"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  trap kest_services_stop EXIT

  # D-Bus session and the keyring on it.
  local bus
  bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
        --address="unix:path=$XDG_RUNTIME_DIR/bus")
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  KEST_DBUS_PID=$(echo "$bus" | sed -n 2p)
  # A non-empty password makes the daemon create the login collection that
  # libsecret's default alias points at. Kept in the foreground of a
  # background job so that only this run's daemon is stopped later.
  printf 'kest-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  KEST_KEYRING_PID=$!
  for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done

  # PulseAudio with two null sinks and two null sources, so that choosing a
  # device by index or by id shows which one was taken.
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1" \
    --load="module-null-sink sink_name=kest_null_sink" \
    --load="module-null-source source_name=kest_null_source" \
    --load="module-null-sink sink_name=kest_null_sink_2" \
    --load="module-null-source source_name=kest_null_source_2" \
    --load="module-always-sink" >/dev/null 2>&1 || echo "warning: pulseaudio did not start" >&2
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

  # Xvfb on the first free display.
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$KEST_SERVICES_DIR/xvfb.display" 2>/dev/null &
  KEST_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$KEST_SERVICES_DIR/xvfb.display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$KEST_SERVICES_DIR/xvfb.display")"
}

kest_services_stop() {
  [ -n "${KEST_XVFB_PID:-}" ] && kill "$KEST_XVFB_PID" 2>/dev/null
  pulseaudio --kill >/dev/null 2>&1
  [ -n "${KEST_KEYRING_PID:-}" ] && kill "$KEST_KEYRING_PID" 2>/dev/null
  [ -n "${KEST_DBUS_PID:-}" ] && kill "$KEST_DBUS_PID" 2>/dev/null
  # The daemons write their files as they end; the folder goes after them.
  local pid
  for pid in ${KEST_XVFB_PID:-} ${KEST_KEYRING_PID:-} ${KEST_DBUS_PID:-}; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  for _ in $(seq 100); do pulseaudio --check 2>/dev/null || break; sleep 0.05; done
  [ -n "${KEST_SERVICES_DIR:-}" ] && rm -rf "$KEST_SERVICES_DIR"
  return 0
}
