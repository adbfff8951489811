# Fetches Debian packages of any release and architecture from the archive this machine's apt
# already uses, with their signatures checked, on a private apt state. Sourced by the scripts that
# need Debian's packages (scripts/make-old-sysroot.sh for the sysroots, tests/system/fetch.sh for
# the kernels and busybox); the caller defines say and die.
#
#   deb_init WORKDIR ARCH            private state, cache and sources below WORKDIR, for ARCH
#   deb_fetch SUITE PACKAGE...       downloads exactly these packages into $deb_debs, from SUITE or,
#                                    where the archive no longer serves SUITE for ARCH, from the
#                                    next release that it does serve; sets deb_release to that
#                                    release and deb_suites to the suites the packages came from
#   deb_depends PACKAGE              after deb_fetch: what the offered version of the package
#                                    depends on, one package a line
#   deb_download PACKAGE...          after deb_fetch: more packages from the same sources
#   deb_manifest_line PACKAGE DEB    "PACKAGE VERSION SHA256" of a downloaded file, as stamps list it
#   deb_put_in_place NEW OUT         renames the finished tree NEW to OUT; an earlier OUT goes into
#                                    a directory named in $old, for the caller's clean-up to remove
#
# The archive's address is read from this machine's apt sources at run time, so none is written
# down here. apt runs on a private state, cache and sources directory: /etc/apt, /var/lib/apt and
# /var/cache/apt are never touched. Signatures are checked against Debian's archive keyring, like
# any other apt download, whatever this machine's own apt configuration says.

deb_init() { # WORKDIR ARCH
  deb_work=$1
  deb_arch=$2
  deb_debs=$deb_work/debs
  mkdir -p "$deb_work"/{state,lists/partial,cache/archives/partial,sources.list.d,preferences.d,debs,log}
  : >"$deb_work/status"
  : >"$deb_work/sources.list"
  : >"$deb_work/preferences"
  # apt downloads as its unprivileged _apt user, which must be able to reach its target directories.
  chmod -R a+rX "$deb_work"
  deb_apt_opts=(
    -q
    -o "Dir::State=$deb_work/state"
    -o "Dir::State::Lists=$deb_work/lists"
    -o "Dir::State::status=$deb_work/status"
    -o "Dir::Cache=$deb_work/cache"
    -o "Dir::Etc::SourceList=$deb_work/sources.list"
    -o "Dir::Etc::SourceParts=$deb_work/sources.list.d"
    -o "Dir::Etc::Preferences=$deb_work/preferences"
    -o "Dir::Etc::PreferencesParts=$deb_work/preferences.d"
    -o "Dir::Log=$deb_work/log"
    -o "APT::Architecture=$deb_arch"
    -o "APT::Architectures=$deb_arch"
    # Whatever this machine's own apt configuration says, nothing unverified is used here.
    -o "Acquire::AllowInsecureRepositories=false"
    -o "Acquire::AllowDowngradeToInsecureRepositories=false"
    -o "APT::Get::AllowUnauthenticated=false"
  )
}

# --- Where this machine gets its Debian packages from -----------------------------------------

# Prints "URI<TAB>SUITE<TAB>COMPONENTS<TAB>SIGNED-BY" for every enabled binary ("deb") source,
# from both the one-line (.list) and the deb822 (.sources) formats.
deb_host_sources() {
  local sl sp
  eval "$(apt-config shell sl Dir::Etc::sourcelist/f sp Dir::Etc::sourceparts/d)"
  local -a lists=() deb822=()
  [[ -n $sl && -f $sl ]] && lists+=("$sl")
  if [[ -n $sp && -d $sp ]]; then
    local f
    for f in "$sp"/*.list; do [[ -f $f ]] && lists+=("$f"); done
    for f in "$sp"/*.sources; do [[ -f $f ]] && deb822+=("$f"); done
  fi
  if ((${#lists[@]})); then
    awk '
      { sub(/#.*/, "") }
      $1 != "deb" { next }
      {
        line = $0; opts = ""
        if (match(line, /\[[^]]*\]/)) {
          opts = substr(line, RSTART + 1, RLENGTH - 2)
          line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
        }
        n = split(line, f, /[ \t]+/)
        k = 0; for (i = 1; i <= n; i++) if (f[i] != "") w[++k] = f[i]
        if (k < 3) next
        signed = ""
        m = split(opts, o, /[ \t]+/)
        for (i = 1; i <= m; i++) if (o[i] ~ /^signed-by=/) { signed = substr(o[i], 11); gsub(/,/, " ", signed) }
        comps = ""; for (i = 4; i <= k; i++) comps = comps (comps == "" ? "" : " ") w[i]
        printf "%s\t%s\t%s\t%s\n", w[2], w[3], comps, signed
      }' "${lists[@]}"
  fi
  if ((${#deb822[@]})); then
    awk '
      function flush(   nu, ns, nt, i, j, u, s, t, isdeb) {
        if (have) {
          isdeb = 0; nt = split(fld["types"], t, /[ \t]+/)
          for (i = 1; i <= nt; i++) if (t[i] == "deb") isdeb = 1
          if (isdeb && tolower(fld["enabled"]) != "no") {
            nu = split(fld["uris"], u, /[ \t]+/); ns = split(fld["suites"], s, /[ \t]+/)
            for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
              if (u[i] != "" && s[j] != "")
                printf "%s\t%s\t%s\t%s\n", u[i], s[j], fld["components"], fld["signed-by"]
          }
        }
        split("", fld); have = 0; k = ""
      }
      FNR == 1 { flush() }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      # A folded line continues the field before it; an embedded key block (Signed-By) is of no
      # use to us, since every release we fetch has its own keyrings.
      /^[ \t]/ {
        if (k != "" && k != "signed-by") { v = $0; gsub(/^[ \t]+|[ \t]+$/, "", v); gsub(/,/, " ", v); fld[k] = fld[k] " " v }
        next
      }
      {
        i = index($0, ":"); if (i == 0) next
        k = tolower(substr($0, 1, i - 1)); v = substr($0, i + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", v); gsub(/,/, " ", v)
        fld[k] = v; have = 1
      }
      END { flush() }' "${deb822[@]}"
  fi
}

# Sets deb_main_uris, deb_security_uris and deb_other_uris (one address a line) and
# deb_host_codename, once.
deb_read_host_sources() {
  [[ -z ${deb_host_codename:-} ]] || return 0
  local sources
  deb_host_codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [[ -n $deb_host_codename ]] || die "cannot tell this machine's release from /etc/os-release"
  sources=$(deb_host_sources)
  [[ -n $sources ]] || die "no deb sources in this machine's apt configuration"
  deb_sources=$sources
  # The main archive is the source that serves this machine's own release with component main;
  # the security archive, if any, is the one serving "<release>-security".
  deb_main_uris=$(awk -F'\t' -v s="$deb_host_codename" '$2 == s && (" " $3 " ") ~ / main / { print $1 }' <<<"$sources" | awk '!seen[$0]++')
  deb_security_uris=$(awk -F'\t' -v s="$deb_host_codename-security" '$2 == s { print $1 }' <<<"$sources" | awk '!seen[$0]++')
  deb_other_uris=$(awk -F'\t' '{ print $1 }' <<<"$sources" | awk '!seen[$0]++' | grep -vxF -f <(printf '%s\n' "$deb_main_uris") || true)
  [[ -n $deb_main_uris ]] || die "no apt source serves $deb_host_codename/main on this machine"
}

# Sets deb_keyrings to the keyrings that sign SUITE. Each release's signing keys ship in Debian's
# debian-archive-keyring; without them apt refuses the indexes, which is what we want: nothing
# unverified is used.
deb_find_keyrings() { # SUITE
  local k
  deb_keyrings=()
  for k in /usr/share/keyrings/debian-archive-$1-{automatic,security-automatic,stable}.gpg; do
    [[ -r $k ]] && deb_keyrings+=("$k")
  done
  if ((!${#deb_keyrings[@]})); then
    for k in $(awk -F'\t' -v s="$deb_host_codename" '$2 == s { print $4 }' <<<"$deb_sources") \
             /usr/share/keyrings/debian-archive-keyring.gpg; do
      [[ $k == /* && -r $k ]] && deb_keyrings+=("$k")
    done
  fi
  ((${#deb_keyrings[@]})) || die "no Debian archive keyring found (package debian-archive-keyring)"
}

deb_write_source() { # URI SUITE
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nArchitectures: %s\nSigned-By: %s\n\n' \
    "$1" "$2" "$deb_arch" "${deb_keyrings[*]}"
}

# Prints the version of PACKAGE that the private lists offer, empty if none.
deb_candidate() {
  apt-cache "${deb_apt_opts[@]}" policy "$1" 2>/dev/null | awk '/Candidate:/ { if ($2 != "(none)") print $2; exit }'
}

deb_update() { apt-get "${deb_apt_opts[@]}" update >"$deb_work/log/update.log" 2>&1; }

# Debian's releases, oldest first. The archive drops a release architecture by architecture as
# its support ends (bullseye's long-term support kept only amd64, i386, armhf and arm64), so a
# fetch that asks for one it no longer serves takes the next that it does.
deb_releases=(buster bullseye bookworm trixie forky)

# Prints SUITE and every release after it.
deb_releases_from() { # SUITE
  local release found=
  for release in "${deb_releases[@]}"; do
    [[ $release == "$1" ]] && found=1
    [[ -n $found ]] && printf '%s\n' "$release"
  done
  [[ -n $found ]] || printf '%s\n' "$1"
}

# Sets deb_archive to the first of this machine's addresses that serves SUITE for the architecture
# with verified indexes and offers PACKAGE; fails when none does.
deb_find_archive() { # SUITE PACKAGE
  local uri
  deb_archive=
  deb_find_keyrings "$1"
  for uri in $deb_main_uris $deb_other_uris; do
    deb_write_source "$uri" "$1" >"$deb_work/sources.list.d/debian.sources"
    if deb_update && [[ -n $(deb_candidate "$2") ]]; then deb_archive=$uri; return 0; fi
  done
  return 1
}

# The main archive's address is tried first, then the other addresses this machine uses, until one
# serves SUITE with verified indexes; failing that, the same for each later release. SUITE-security
# is added if the archive has it: newer builds of the same packages, so its absence (or a mirror
# that lists its packages without serving them) is only noted.
# `download` fetches exactly these packages (no dependency closure) and checks each against the
# hash in the signed index, refusing anything unauthenticated.
deb_fetch() { # SUITE PACKAGE...
  local suite=$1 uri release archive=
  shift
  deb_read_host_sources
  for release in $(deb_releases_from "$suite"); do
    if deb_find_archive "$release" "$1"; then archive=$deb_archive; break; fi
    say "note: the archive does not serve $1 of $release for $deb_arch; trying the next release"
  done
  if [[ -z $archive ]]; then
    sed 's/^/  /' "$deb_work/log/update.log" >&2
    die "none of this machine's Debian archives serves $suite or a later release for $deb_arch (see apt's output above)"
  fi
  deb_release=$release
  deb_suites=$release
  for uri in $deb_security_uris; do
    { deb_write_source "$archive" "$release"; deb_write_source "$uri" "$release-security"; } >"$deb_work/sources.list.d/debian.sources"
    if deb_update && deb_download "$@"; then deb_suites="$release $release-security"; return 0; fi
    say "note: $release-security is not usable at the security archive this machine uses;" \
        "taking $release's own packages ($(cat "$deb_work/log/update.log" "$deb_work/log/download.log" 2>/dev/null |
          grep -m1 -E '^ *(E|Err):' | sed 's/^ *//; s/[[:space:]]*\[IP:.*//' || true))"
  done
  deb_write_source "$archive" "$release" >"$deb_work/sources.list.d/debian.sources"
  deb_update || { sed 's/^/  /' "$deb_work/log/update.log" >&2; die "apt update of $release failed"; }
  deb_download "$@" || { sed 's/^/  /' "$deb_work/log/download.log" >&2; die "download failed"; }
}

deb_download() { # PACKAGE...; a failed attempt leaves nothing behind for the next
  rm -f "$deb_debs"/*.deb
  (cd "$deb_debs" && apt-get "${deb_apt_opts[@]}" download "$@" >"$deb_work/log/download.log" 2>&1)
}

deb_depends() { # PACKAGE
  apt-cache "${deb_apt_opts[@]}" depends --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$1" 2>/dev/null | sed -n 's/^ *|\{0,1\}Depends: \([^<][^ ]*\)$/\1/p'
}

# Prints the .deb file of PACKAGE in $deb_debs after checking that it is that package for the
# architecture, or for all of them (Debian 13's kernel headers); dies when apt did not download it.
deb_file() { # PACKAGE
  local deb arch
  deb=$(compgen -G "$deb_debs/${1}_*_$deb_arch.deb" || compgen -G "$deb_debs/${1}_*_all.deb" || true)
  deb=${deb%%$'\n'*}
  [[ -n $deb ]] || die "apt did not download $1"
  arch=$(dpkg-deb -f "$deb" Architecture)
  [[ $(dpkg-deb -f "$deb" Package) == "$1" && ($arch == "$deb_arch" || $arch == all) ]] ||
    die "$deb is not $1 for $deb_arch"
  printf '%s\n' "$deb"
}

deb_manifest_line() { # PACKAGE DEB
  printf '%s %s %s\n' "$1" "$(dpkg-deb -f "$2" Version)" "$(sha256sum "$2" | cut -d' ' -f1)"
}

# A rename within one file system: a reader sees the old tree or the new one, never half of either.
deb_put_in_place() { # NEW OUT
  old=
  if [[ -e $2 ]]; then
    old=$(mktemp -d "$2.old.XXXXXX")
    mv -T "$2" "$old/tree"
  fi
  mv -T "$1" "$2"
}
