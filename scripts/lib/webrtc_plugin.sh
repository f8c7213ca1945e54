# Our build of GStreamer's webrtc plugin (webrtcbin). Debian 12's webrtcbin
# refuses a media section whose direction changes (inactive <-> sendonly ...),
# which a media server does whenever it reuses a section for a new track, and
# may refuse a section offered after others while they receive (it looks its
# codecs up on another section's pad), which refuses its own answer; and a
# section it refuses in an answer carried the offerer's fingerprint, ICE
# credentials and bundle-only, so the answer named two certificates and
# neither side took it (refused sections now carry the answerer's own); and
# it cannot restart ICE (new credentials, the candidates trickled again, the
# DTLS association kept), which a media server asks for on every resume. We
# build the plugin from the Debian source of the installed version with the
# patches in scripts/lib/webrtc_plugin/, into .local/gstreamer-1.0 of the
# checkout; the system's plugin is left alone. A process uses ours when
# GST_PLUGIN_PATH names that folder (kest_use_webrtc_plugin): GStreamer takes
# the first plugin of a file name it finds, and GST_PLUGIN_PATH comes first.
#
# Sourced by scripts/setup (kest_webrtc_plugin_build), scripts/run and
# scripts/lib/services.sh (kest_use_webrtc_plugin).

kest_webrtc_plugin_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

kest_use_webrtc_plugin() {
  local dir
  dir="$(kest_webrtc_plugin_root)/.local/gstreamer-1.0"
  case ":${GST_PLUGIN_PATH:-}:" in
    *":$dir:"*) ;;
    *) export GST_PLUGIN_PATH="$dir${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" ;;
  esac
}

# Writes into $1 the deb-src counterparts of the machine's deb entries: one-line
# entries of sources.list and sources.list.d/*.list into sources.list, deb822
# stanzas of sources.list.d/*.sources into sources.list.d/system.sources, each
# with its own addresses, suites, components and options (Signed-By).
kest_webrtc_plugin_sources() {
  local work=$1 list parts file
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  mkdir -p "$work/sources.list.d"
  : >"$work/sources.list"
  : >"$work/sources.list.d/system.sources"
  for file in "$list" "$parts"*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$work/sources.list"
  done
  for file in "$parts"*.sources; do
    [ -f "$file" ] || continue
    # One stanza per paragraph; a stanza whose Types name deb and that is
    # not disabled is copied with Types: deb-src.
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        out = ""; deb = 0; enabled = 1
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (tolower(line) ~ /^types:/) {
            n = split(substr(line, 7), types, /[ \t]+/)
            for (j = 1; j <= n; j++) if (types[j] == "deb") deb = 1
            line = "Types: deb-src"
          } else if (tolower(line) ~ /^enabled:[ \t]*no/) {
            enabled = 0
          }
          out = out line "\n"
        }
        if (deb && enabled) printf "%s\n", out
      }' "$file" >>"$work/sources.list.d/system.sources"
  done
  if [ ! -s "$work/sources.list" ] && [ ! -s "$work/sources.list.d/system.sources" ]; then
    echo "error: the machine's package sources name no deb entry to take source packages from" >&2
    return 1
  fi
}

kest_webrtc_plugin_build() {
  local root out work version stamp patches
  root=$(kest_webrtc_plugin_root)
  out="$root/.local/gstreamer-1.0"
  work="$root/.local/webrtc-plugin-build"
  patches="$root/scripts/lib/webrtc_plugin"
  version=$(dpkg-query -W -f='${source:Version}' libgstreamer-plugins-bad1.0-0)
  stamp="$version $(cat "$patches"/*.patch | sha256sum | cut -c1-16)"
  if [ -f "$out/libgstwebrtc.so" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  echo "Building the webrtc plugin from gst-plugins-bad1.0 $version with Kest's patches" >&2
  rm -rf "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src" "$out"

  # A private apt configuration with the source counterparts of the machine's
  # own package sources, so that a mirror or proxy configured there serves us
  # too: the system's apt setup is not touched and no root is needed. apt
  # checks the archive's signature and every file's checksum.
  kest_webrtc_plugin_sources "$work" || return 1
  local apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/sources.list.d"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)")
  # A source that offers no source packages fails its part of the update;
  # the fetch below says whether what we need was found.
  apt-get "${apt_options[@]}" -qq update || echo "warning: not every package source could be read" >&2
  # The installed version first; a mirror may lack it (security pool), then
  # the newest other 1.22.0 source: the webrtc plugin is the same upstream code.
  local candidates fetched=""
  candidates=$( (echo "$version"; apt-cache "${apt_options[@]}" showsrc gst-plugins-bad1.0 |
    sed -n 's/^Version: //p' | grep '^1\.22\.0-' | sort -rV) | awk '!seen[$0]++')
  for candidate in $candidates; do
    if (cd "$work/src" && apt-get "${apt_options[@]}" -qq source "gst-plugins-bad1.0=$candidate" >/dev/null 2>&1); then
      fetched=$candidate
      break
    fi
  done
  if [ -z "$fetched" ]; then
    echo "error: no source of gst-plugins-bad1.0 1.22.0 could be fetched" >&2
    return 1
  fi
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'gst-plugins-bad1.0-*' | head -n1)
  for p in "$patches"/*.patch; do patch -d "$src" -p1 -s <"$p"; done

  cat >"$work/config.h" <<EOF
#define VERSION "1.22.0"
#define PACKAGE "gst-plugins-bad"
#define GST_PACKAGE_NAME "GStreamer Bad Plug-ins (Kest build, source $fetched)"
#define GST_PACKAGE_ORIGIN "Debian source package gst-plugins-bad1.0"
#define GST_API_VERSION "1.0"
#define GETTEXT_PACKAGE "gst-plugins-bad-1.0"
EOF
  local modules="gstreamer-1.0 gstreamer-base-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-webrtc-1.0
    nice gstreamer-sctp-1.0 gstreamer-rtp-1.0 gio-2.0"
  # System headers first: only the plugin's private header comes from the source.
  # The libnice wrapper is built in too, patched, in place of the system's
  # library (which the plugin then does not load).
  # shellcheck disable=SC2046,SC2086
  gcc -shared -fPIC -O2 -g -DHAVE_CONFIG_H -DGST_USE_UNSTABLE_API -DBUILDING_GST_WEBRTCNICE -I"$work" \
    $(pkg-config --cflags $modules) -idirafter "$src/gst-libs" "$src"/ext/webrtc/*.c \
    "$src"/gst-libs/gst/webrtc/nice/*.c -o "$work/libgstwebrtc.so" $(pkg-config --libs $modules)
  mv "$work/libgstwebrtc.so" "$out/libgstwebrtc.so"
  echo "$stamp" >"$out/stamp"
  rm -rf "$work"
}
