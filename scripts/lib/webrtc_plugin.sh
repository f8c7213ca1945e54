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
# checkout; the system's plugin is left alone. libnice is built into it from
# its own Debian source with the patches in scripts/lib/webrtc_plugin/libnice/
# (its symbols kept inside the plugin): it answered checks that named another
# remote ufrag than the one it knew, so a peer restarting ICE selected a pair
# of its new generation on our old credentials. A process uses ours when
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

# Fetches into $2 the source of package $1 and prints the version fetched:
# version $3 first; a mirror may lack it (security pool), then the newest other
# of upstream version $4: the code we build is the same. $5... are apt options.
kest_webrtc_plugin_fetch() {
  local package=$1 dest=$2 version=$3 upstream=$4
  shift 4
  local candidates candidate
  candidates=$( (echo "$version"; apt-cache "$@" showsrc "$package" |
    sed -n 's/^Version: //p' | grep -F "$upstream-" | sort -rV) | awk '!seen[$0]++')
  for candidate in $candidates; do
    [ "${candidate%-*}" = "$upstream" ] || continue
    if (cd "$dest" && apt-get "$@" -qq source "$package=$candidate" >/dev/null 2>&1); then
      echo "$candidate"
      return 0
    fi
  done
  echo "error: no source of $package $upstream could be fetched" >&2
  return 1
}

kest_webrtc_plugin_build() {
  local root out work version nice_version stamp patches
  root=$(kest_webrtc_plugin_root)
  out="$root/.local/gstreamer-1.0"
  work="$root/.local/webrtc-plugin-build"
  patches="$root/scripts/lib/webrtc_plugin"
  version=$(dpkg-query -W -f='${source:Version}' libgstreamer-plugins-bad1.0-0)
  nice_version=$(dpkg-query -W -f='${source:Version}' libnice10)
  stamp="$version $nice_version $(cat "$patches"/*.patch "$patches"/libnice/*.patch | sha256sum | cut -c1-16)"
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
  local fetched nice_fetched
  fetched=$(kest_webrtc_plugin_fetch gst-plugins-bad1.0 "$work/src" "$version" 1.22.0 "${apt_options[@]}") || return 1
  nice_fetched=$(kest_webrtc_plugin_fetch libnice "$work/src" "$nice_version" "${nice_version%-*}" "${apt_options[@]}") ||
    return 1
  local src nice
  src=$(find "$work/src" -maxdepth 1 -type d -name 'gst-plugins-bad1.0-*' | head -n1)
  nice=$(find "$work/src" -maxdepth 1 -type d -name 'libnice-*' | head -n1)
  for p in "$patches"/*.patch; do patch -d "$src" -p1 -s <"$p"; done
  for p in "$patches"/libnice/*.patch; do patch -d "$nice" -p1 -s <"$p"; done

  cat >"$work/config.h" <<EOF
#define VERSION "1.22.0"
#define PACKAGE "gst-plugins-bad"
#define GST_PACKAGE_NAME "GStreamer Bad Plug-ins (Kest build, source $fetched, libnice $nice_fetched)"
#define GST_PACKAGE_ORIGIN "Debian source package gst-plugins-bad1.0"
#define GST_API_VERSION "1.0"
#define GETTEXT_PACKAGE "gst-plugins-bad-1.0"
EOF
  kest_webrtc_plugin_build_libnice "$nice" "$work/nice" "${nice_version%-*}" || return 1

  local modules="gstreamer-1.0 gstreamer-base-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-webrtc-1.0
    gstreamer-sctp-1.0 gstreamer-rtp-1.0 gio-2.0"
  # System headers first: only the plugin's private header comes from the source.
  # The libnice wrapper is built in too, patched, in place of the system's
  # library, and libnice itself (the headers of the same version are the
  # system's).
  # shellcheck disable=SC2046,SC2086
  gcc -shared -fPIC -O2 -g -DHAVE_CONFIG_H -DGST_USE_UNSTABLE_API -DBUILDING_GST_WEBRTCNICE -I"$work" \
    $(pkg-config --cflags $modules nice) -idirafter "$src/gst-libs" \
    "$src"/ext/webrtc/*.c "$src"/gst-libs/gst/webrtc/nice/*.c "$work"/nice/*.o \
    -o "$work/libgstwebrtc.so" $(pkg-config --libs $modules openssl) || return 1
  mv "$work/libgstwebrtc.so" "$out/libgstwebrtc.so"
  echo "$stamp" >"$out/stamp"
  rm -rf "$work"
}

# Compiles libnice and its GStreamer elements from its source $1 into objects
# in $2 (with the config.h and enum types its own build makes on this system),
# their symbols hidden so that they stay inside the plugin. $3 is its version.
kest_webrtc_plugin_build_libnice() {
  local nice=$1 out=$2 version=$3
  mkdir -p "$out"
  cat >"$out/config.h" <<EOF
#define PACKAGE "libnice"
#define PACKAGE_NAME "libnice"
#define PACKAGE_STRING "libnice"
#define VERSION "$version"
#define NICEAPI_EXPORT
#define HAVE_ARPA_INET_H 1
#define HAVE_NETDB_H 1
#define HAVE_IFADDRS_H 1
#define HAVE_UNISTD_H 1
#define HAVE_POLL 1
#define HAVE_GETIFADDRS 1
#define HAVE_IFR_IFINDEX 1
#define HAVE_OPENSSL 1
EOF
  local headers=("$nice"/agent/{address,agent,candidate,debug,interfaces,pseudotcp}.h)
  glib-mkenums --fhead '#include <config.h>
#include <glib-object.h>
#include "agent.h"
#include "pseudotcp.h"
#include "agent-enum-types.h"' --fprod '
/* enumerations from "@filename@" */' --vhead 'GType
@enum_name@_get_type (void)
{
  static GType type = 0;
  if (!type) {
    static const G@Type@Value values[] = {' --vprod '      { @VALUENAME@, "@VALUENAME@", "@valuenick@" },' \
    --vtail '      { 0, NULL, NULL }
    };
    type = g_@type@_register_static ("@EnumName@", values);
  }
  return type;
}
' "${headers[@]}" >"$out/agent-enum-types.c"
  glib-mkenums --fhead '#ifndef __AGENT_ENUM_TYPES_H__
#define __AGENT_ENUM_TYPES_H__ 1

#include <glib-object.h>

G_BEGIN_DECLS
' --fprod '/* enumerations from "@filename@" */
' --vhead 'GType @enum_name@_get_type (void) G_GNUC_CONST;
#define NICE_TYPE_@ENUMSHORT@ (@enum_name@_get_type())
' --ftail 'G_END_DECLS

#endif /* !AGENT_ENUM_TYPES_H */' "${headers[@]}" >"$out/agent-enum-types.h"
  local file
  for file in "$out"/agent-enum-types.c "$nice"/agent/{address,agent,candidate,component,conncheck,debug,discovery}.c \
    "$nice"/agent/{inputstream,interfaces,iostream,outputstream,pseudotcp,stream}.c "$nice"/random/random{,-glib}.c \
    "$nice"/socket/{socket,udp-bsd,tcp-bsd,tcp-active,tcp-passive,pseudossl,socks5,http,udp-turn,udp-turn-over-tcp}.c \
    "$nice"/stun/{stunagent,stunmessage,stun5389,stuncrc32,rand,stunhmac,utils,debug}.c \
    "$nice"/stun/usages/{ice,bind,turn,timer}.c; do
    # shellcheck disable=SC2046
    gcc -c -fPIC -O2 -g -fvisibility=hidden -fno-strict-aliasing -Wno-deprecated-declarations -D_GNU_SOURCE -DHAVE_CONFIG_H \
      -DG_LOG_DOMAIN='"libnice"' -I"$out" -I"$nice" -I"$nice/agent" -I"$nice/random" -I"$nice/socket" \
      -I"$nice/stun" $(pkg-config --cflags gio-2.0 openssl) "$file" \
      -o "$out/$(basename "$(dirname "$file")")-$(basename "$file" .c).o" || return 1
  done
  # Its source and sink elements, under type names that are not the system
  # plugin's.
  for file in "$nice"/gst/gstnice{src,sink}.c; do
    # shellcheck disable=SC2046
    gcc -c -fPIC -O2 -g -fvisibility=hidden -DGST_USE_UNSTABLE_API -DGstNiceSrc=KestNiceSrc -DGstNiceSrcClass=KestNiceSrcClass \
      -DGstNiceSink=KestNiceSink -DGstNiceSinkClass=KestNiceSinkClass $(pkg-config --cflags gstreamer-1.0 gstreamer-base-1.0 nice) "$file" \
      -o "$out/gst-$(basename "$file" .c).o" || return 1
  done
}
