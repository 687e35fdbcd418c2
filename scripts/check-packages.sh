#!/usr/bin/env bash
# Makes the two Debian packages with dpkg-buildpackage and checks them as an operator and
# Debian would: lintian at every level, the desktop entry and metainfo, then installs them on
# this machine, checks the installed unit (systemd-analyze verify, and a security exposure of
# 2.0 or less), the completions and the conffile, enables the service as an operator would,
# and purges both packages, after which nothing of theirs may be left. Given a configured
# build tree, it also checks that `cmake --install` from it gives a unit that systemd accepts.
# Runs as root, without a running systemd. Leaves no file in the source tree or beside it.
# Usage: check-packages.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${1:-}
packages=(tresqual tresqual-relayd)
unit=/lib/systemd/system/tresqual-relayd.service

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "installs the packages, so it runs as root"
# Whether dpkg knows a package here, installed or with its conffiles left.
known() {
    case $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) in
        '' | not-installed) return 1 ;;
    esac
}
for package in "${packages[@]}"; do
    if known "$package"; then
        fail "$package is installed here already; purge it first (its settings go with it)"
    fi
done

work=$(mktemp -d)
cleanup() {
    # A check that failed half-way must not leave the packages on the machine.
    for package in "${packages[@]}"; do
        if known "$package"; then
            dpkg --purge "$package" >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
started=$SECONDS

# dpkg-buildpackage builds in the tree and writes the packages beside it, so it works on a
# copy of what git would commit (changes not yet committed included) in a folder of its own.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
copy="$work/tresqual-$version"
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
        if [ -e "$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar --null -T - -cf - | tar -xf - -C "$copy"
if ! (cd "$copy" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    fail "dpkg-buildpackage failed"
fi
arch=$(dpkg --print-architecture)
changes="$work/tresqual_${version}_${arch}.changes"
debs=()
for package in "${packages[@]}"; do
    debs+=("$work/${package}_${version}_${arch}.deb")
done
echo "Built ${debs[*]##*/} in $((SECONDS - started)) s"

# Every tag fails the check, down to the pedantic ones, except those that
# debian/*.lintian-overrides explain, which are shown ("O:"); the .changes brings in the
# debug symbol packages too.
hints=$(lintian --display-info --pedantic --info --show-overrides --fail-on none "$changes" 2>&1 |
    grep -v '^running with root privileges')
[ -z "$hints" ] || echo "$hints"
if echo "$hints" | grep -q '^[EWIPX]:'; then
    fail "lintian found the tags above"
fi

staging="$work/staging"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$staging"
done
desktop-file-validate "$staging/usr/share/applications/tresqual.desktop"
appstreamcli validate --no-net "$staging/usr/share/metainfo/com.kelvarin.Tresqual.metainfo.xml"
if dpkg-deb -f "${debs[1]}" Depends | grep -Eq 'libqt6(gui|widgets)|libx11'; then
    fail "tresqual-relayd depends on a GUI library"
fi
# With no systemd running here, the maintainer scripts skip what needs it; that removal
# stops the service is read from them instead.
dpkg-deb -e "${debs[1]}" "$work/control"
grep -q "deb-systemd-invoke stop 'tresqual-relayd.service'" "$work/control/prerm" ||
    fail "removing tresqual-relayd would not stop the service"

# What of the packages' paths exists before they come, and every file that bears their name
# where packages and their maintainer scripts write: after the purge both must be as now.
tracked_roots=(/etc /lib/systemd /usr /var/lib/systemd /var/lib/dpkg/info)
named_files() {
    find "${tracked_roots[@]}" -name '*tresqual*' 2>/dev/null | sort
}
named_files >"$work/named-before"
for deb in "${debs[@]}"; do
    dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed -e 's|/$||' -e '/^$/d'
done | sort -u >"$work/package-paths"
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/package-paths" >"$work/paths-before"

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }

# Installed, not enabled (it needs its settings first), with its settings as a conffile.
[ "$(systemctl is-enabled tresqual-relayd.service || true)" = disabled ] ||
    fail "the service is enabled on install"
dpkg-query -W -f='${Conffiles}\n' tresqual-relayd | grep -q '^ /etc/tresqual/tresqual.conf ' ||
    fail "/etc/tresqual/tresqual.conf is not a conffile"
[ -x /usr/sbin/tresqual-relayd ] || fail "the daemon is not in /usr/sbin"
/usr/sbin/tresqual-relayd --version >/dev/null

# The unit as installed: systemd accepts it (its ExecStart among other things), and its
# exposure is "OK" or better. The threshold is in tenths: 20 is an exposure of 2.0.
systemd-analyze verify "$unit"
security=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) || {
    echo "$security" >&2
    fail "the unit's exposure is above 2.0"
}
echo "$security" | grep 'Overall exposure level'

# Each completion is where bash-completion loads it from, and completes what it should.
completions=$(pkg-config --variable=completionsdir bash-completion)
complete_line() {
    # Prints what bash would offer for the command line "$1" (the last word being completed).
    bash -c '
        source /usr/share/bash-completion/bash_completion
        read -ra COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$1
        COMP_POINT=${#1}
        _completion_loader "${COMP_WORDS[0]}"
        "$(complete -p "${COMP_WORDS[0]}" | sed -E "s/.*-F ([^ ]+).*/\1/")" \
            "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
    ' _ "$1"
}
expect_completion() {
    local got
    [ -f "$completions/${1%% *}" ] || fail "no completion for ${1%% *} in $completions"
    got=$(complete_line "$1")
    [ "$got" = "$2" ] || fail "completing '$1' offers '$got', not '$2'"
}
expect_completion 'tresqual-relayd --' \
    '--check-config --config --help --help-all --user --version '
expect_completion 'tresqual-relayd --config /etc/tresqual/tresqual.c' '/etc/tresqual/tresqual.conf '
expect_completion 'tresqual --' '--help --help-all --version '

# The operator enables the service; removal keeps the settings, purge takes them and the
# links that enabling made.
systemctl enable tresqual-relayd.service 2>/dev/null
wants=/etc/systemd/system/multi-user.target.wants/tresqual-relayd.service
[ -L "$wants" ] || fail "systemctl enable made no link"
apt-get remove -y -q "${packages[@]}" >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
[ -f /etc/tresqual/tresqual.conf ] || fail "removal took the settings, which only purge may"
# Only a package with files left after removal (its conffiles) is still known to purge.
kept=()
for package in "${packages[@]}"; do
    if known "$package"; then kept+=("$package"); fi
done
[ ${#kept[@]} -eq 0 ] || apt-get purge -y -q "${kept[@]}" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
named_files >"$work/named-after"
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/package-paths" >"$work/paths-after"
left=$( (diff "$work/paths-before" "$work/paths-after" || true; \
    diff "$work/named-before" "$work/named-after" || true) | grep '^>' || true)
[ -z "$left" ] || fail "purge left behind:"$'\n'"$left"
echo "Installed, checked and purged: nothing left behind"

# `cmake --install` from a configured tree: the unit starts the daemon where the tree
# installs it. It is installed under a root of its own, so that the machine is left as it
# was, and systemd checks a copy of the unit that points into that root.
if [ -n "$build_dir" ]; then
    root="$work/root"
    cmake --build "$build_dir" --target tresqual-relayd >/dev/null
    DESTDIR=$root cmake --install "$build_dir" --component tresqual-relayd >/dev/null
    installed() { find "$root" -name "$1" "${@:2}" -printf '/%P\n'; }
    program=$(installed tresqual-relayd -type f -perm -u+x)
    installed_unit=$(installed tresqual-relayd.service)
    manual=$(installed tresqual-relayd.8)
    [ -n "$program" ] && [ -n "$installed_unit" ] && [ -n "$manual" ] ||
        fail "cmake --install gave no daemon, unit or manual"
    grep -q "^ExecStart=$program " "$root$installed_unit" ||
        fail "the unit that cmake installs does not start $program"
    sed "s|^ExecStart=$program |ExecStart=$root$program |" "$root$installed_unit" \
        >"$work/tresqual-relayd.service"
    MANPATH=$root${manual%/man8/*} systemd-analyze verify "$work/tresqual-relayd.service"
    echo "cmake --install: $installed_unit starts $program"
fi
echo "Packages checked in $((SECONDS - started)) s"
