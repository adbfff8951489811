#!/bin/sh
# PID 1 of a system-test guest (busybox sh): runs the cases of /system/cases and prints one line per
# case on the console, which the host (tests/system/run.py) reads and judges; then powers off.
#
# A case line names the template, its architecture name, the helper for its instruction set, the
# case, its kind, the privilege of the copy (none, suid, sgid, cap-ep, cap-p) and up to two
# environment variables (NAME=VALUE, or -). Each case starts from a fresh /t, a tmpfs (which keeps
# set-user-ID bits and file capabilities), with the template's resolver as the runtime in
# /usr/share/velmar and no /etc/velmar. The result line is
#
#   @@case TARGET NAME status=N app=DIR record=B64 stderr=B64 stdout=B64 trace=STATE secret=SHA256
#
# with the fake resolver's record and the copy's output as base64 of their gzip, the trace file's
# state (absent, present, link or fifo) and the checksum of root's secret file. A race case runs
# its copy many times: its status is the number of runs that exited 0, a "/", and the number of
# runs, and its record holds the calls of them all.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /t /usr/share/velmar /etc
nobody=65534
G=/system/helper

# What the user nobody may not touch is root's; the copies' own folders are root's too, so that
# only the hard-link case gives nobody a folder next to a copy.
fresh() {
  umount /t 2>/dev/null
  mount -t tmpfs -o mode=0755 tmpfs /t
  mkdir -p /t/rec /t/out /t/sticky
  chmod 1777 /t/rec /t/sticky
  rm -rf /etc/velmar /usr/share/velmar
  mkdir -p /usr/share/velmar/host/fxr/6.0.16
  cp "/system/$target/libmerrow.so" /usr/share/velmar/host/fxr/6.0.16/libmerrow.so
  # The secret a trace file must never reach: root's alone.
  printf 'root only\n' >/t/secret
  chmod 600 /t/secret
}

# A root of the attacker, nobody's, whose resolver would run if the copy let the caller choose it.
attacker_root() { # DIR
  mkdir -p "$1/host/fxr/9.9.9"
  cp "/system/$target/libmerrow.so" "$1/host/fxr/9.9.9/libmerrow.so"
  chown -R "$nobody:$nobody" "$1"
}

copy() { # DIR PRIVILEGE [runtime-dir]: a copy bound to app.dll in DIR, beside app.dll; with
  # runtime-dir, one bound with the runtime directory ../runtime
  mkdir -p "$1"
  cp "/system/$target/app${3:+-$3}" "$1/app"
  : >"$1/app.dll"
  chmod 755 "$1/app"
  case $2 in
    suid) chmod 4755 "$1/app" ;;
    sgid) chmod 2755 "$1/app" ;;
    cap-ep) "$G" setcap "$1/app" ep ;;
    cap-p) "$G" setcap "$1/app" p ;;
  esac
}

# launch NAME=VALUE... -- COMMAND...: runs COMMAND with an empty environment plus those variables
# (none holds a blank), standard output and error to /t/out, from the working directory $cwd; a
# copy that hangs is killed (status 137).
launch() {
  assignments=
  while [ "$1" != -- ]; do assignments="$assignments $1"; shift; done
  shift
  # shellcheck disable=SC2086 # one word per assignment
  (cd "$cwd" && exec timeout -s KILL 10 env -i FAKE_RESOLVER_RECORD=/t/rec/record $assignments "$@") \
    >/t/out/stdout 2>/t/out/stderr
  status=$?
}

as_nobody() { printf '%s\n' "$G as $nobody $nobody"; }

# race COPY FIRST SECOND: starts COPY $race_launches times as nobody while nobody swaps the names
# FIRST and SECOND; status becomes the number of launches that exited 0, over the launches. The
# record holds the calls of every resolver that ran. Started without launch's timeout and
# subshell: under TCG each exec costs the guest tens of milliseconds, and the guest's own time
# limit stands for the timeout.
race_launches=30
race() {
  $(as_nobody) "$G" swap "$2" "$3" >/t/out/swapper &
  swapper=$!
  while [ ! -s /t/out/swapper ] && kill -0 "$swapper" 2>/dev/null; do :; done
  done_ok=0
  i=0
  while [ "$i" -lt "$race_launches" ]; do
    env -i FAKE_RESOLVER_RECORD=/t/rec/record $(as_nobody) "$1" </dev/null >/t/out/stdout 2>/t/out/stderr &&
      done_ok=$((done_ok + 1))
    i=$((i + 1))
  done
  kill "$swapper" 2>/dev/null
  wait "$swapper" 2>/dev/null
  status=$done_ok/$race_launches
}

# The caller's folder, with root's tree in it or a hard link to root's copy; the copy's own
# folders are root's, and the caller's things are handed to nobody one by one, never through a
# hard link, which would hand over root's copy.
callers_folder() {
  mkdir -p /t/callers
  chown "$nobody:$nobody" /t/callers
}
callers_bin() { # the caller's bin with app.dll, and LIBRARY in it if given
  mkdir -p /t/callers/bin
  : >/t/callers/bin/app.dll
  [ -n "$1" ] && cp "$1" /t/callers/bin/libmerrow.so
  chown -R "$nobody:$nobody" /t/callers/bin
}
runtime_at() { # DIR LIBRARY: DIR/host/fxr/6.0.16/LIBRARY
  mkdir -p "$1/host/fxr/6.0.16"
  cp "$2" "$1/host/fxr/6.0.16/libmerrow.so"
}

# protect NAME VALUE: sets /proc/sys/fs/NAME, remembering the value it had for restore.
protect() {
  eval "saved_$1=\$(cat /proc/sys/fs/$1)"
  echo "$2" >"/proc/sys/fs/$1"
}
restore() { eval "echo \"\$saved_$1\"" >"/proc/sys/fs/$1"; }

packed() { # FILE -> base64 of its gzip on one line, - for a missing file
  if [ -e "$1" ]; then gzip -c "$1" | base64 | tr -d '\n'; else printf -- '-'; fi
}

report() {
  trace_state=absent
  if [ -L "$trace" ]; then trace_state=link; elif [ -p "$trace" ]; then trace_state=fifo
  elif [ -e "$trace" ]; then trace_state=present; fi
  secret=$(sha256sum /t/secret | cut -d' ' -f1)
  echo "@@case $target $name status=$status app=$app record=$(packed /t/rec/record) stderr=$(packed /t/out/stderr)" \
    "stdout=$(packed /t/out/stdout) trace=$trace_state secret=$secret"
}

run_case() {
  fresh
  status=-
  app=-
  trace=/t/attacker/trace.txt
  cwd=/
  [ "$env1" = - ] && env1=
  [ "$env2" = - ] && env2=
  case $kind in
    pagesize)
      launch -- "/system/helper-$helper" pagesize ;;
    self-contained)
      app=/t/sc/app
      copy "$app" none
      cp "/system/$target/libmerrow.so" "$app/libmerrow.so"
      launch -- "$app/app" first ;;
    framework)
      app=/t/fd/app
      copy "$app" none
      launch -- "$app/app" first ;;
    loader)
      # The caller names its own root and a trace file in a folder of its own, and sets one of the
      # variables that glibc's loader removes in secure-execution mode.
      app=/t/c/app
      copy "$app" "$privilege"
      attacker_root /t/attacker
      launch $env1 $env2 KESTRO_TRACE=1 "KESTRO_TRACEFILE=$trace" -- $(as_nobody) "$app/app" ;;
    relative)
      app=/t/c/app
      copy "$app" "$privilege"
      mkdir -p /etc/velmar /t/generic
      attacker_root /t/generic
      chown -R 0:0 /t/generic
      printf 'velmar\n' >"/etc/velmar/install_location_$arch"
      printf '/t/generic\n' >/etc/velmar/install_location
      mkdir -p /t/cwd
      attacker_root /t/cwd/velmar
      chown "$nobody:$nobody" /t/cwd
      cwd=/t/cwd
      launch KESTRO_TRACE=1 KESTRO_TRACE_VERBOSITY=2 -- $(as_nobody) "$app/app" ;;
    hardlink)
      copy /t/c/app "$privilege"
      mkdir -p /t/u
      chown "$nobody:$nobody" /t/u
      protect protected_hardlinks 0
      app=/t/u/app
      $(as_nobody) /bin/sh -c 'mkdir "$0" && ln /t/c/app/app "$0/app" && : >"$0/app.dll" && cp "$1" "$0/libmerrow.so"' \
        "$app" "/system/$target/libmerrow.so" || status=setup-failed
      restore protected_hardlinks
      [ "$status" = - ] && launch KESTRO_TRACE=1 -- $(as_nobody) "$app/app" ;;
    symlink|fifo)
      # The trace file is nobody's link to root's secret, or a FIFO without a reader, in a sticky
      # folder that anyone may write in.
      app=/t/fd/app
      copy "$app" "$privilege"
      trace=/t/sticky/trace
      protect protected_symlinks 0
      protect protected_fifos 0
      if [ "$kind" = symlink ]; then
        $(as_nobody) /bin/ln -s /t/secret "$trace" || status=setup-failed
      else
        $(as_nobody) /bin/mkfifo "$trace" || status=setup-failed
      fi
      if [ "$status" = - ]; then
        # Unprivileged, the copy is started by root, whom the link would give the secret.
        runner=
        [ "$privilege" = none ] || runner=$(as_nobody)
        launch KESTRO_TRACE=1 "KESTRO_TRACEFILE=$trace" -- $runner "$app/app"
      fi
      restore protected_symlinks
      restore protected_fifos ;;
    race-parent)
      # Root's copy and runtime in a folder of root's inside the caller's, which the caller swaps
      # with a folder of its own whose runtime holds the caller's library.
      callers_folder
      copy /t/callers/tree/bin "$privilege" runtime-dir
      runtime_at /t/callers/tree/runtime "/system/$target/libmerrow.so"
      mkdir -p /t/callers/decoy/bin
      : >/t/callers/decoy/bin/app.dll
      runtime_at /t/callers/decoy/runtime "/system/$target/libcaller.so"
      chown -R "$nobody:$nobody" /t/callers/decoy
      app=/t/callers/tree/bin
      race "$app/app" /t/callers/tree /t/callers/decoy ;;
    race-runtime-link)
      # A hard link to root's copy in the caller's bin, beside a runtime directory of the caller's
      # that it swaps with a link to root's runtime.
      copy /t/root/bin "$privilege" runtime-dir
      runtime_at /t/root/runtime "/system/$target/libmerrow.so"
      callers_folder
      callers_bin
      runtime_at /t/callers/runtime "/system/$target/libcaller.so"
      chown -R "$nobody:$nobody" /t/callers/runtime
      ln -s /t/root/runtime /t/callers/alias
      chown -h "$nobody:$nobody" /t/callers/alias
      ln /t/root/bin/app /t/callers/bin/app
      app=/t/callers/bin
      race "$app/app" /t/callers/runtime /t/callers/alias ;;
    race-bin-link)
      # A hard link to root's copy in the caller's bin beside the caller's library; the caller
      # swaps that bin with a link to root's, which holds root's library.
      copy /t/root/bin "$privilege"
      cp "/system/$target/libmerrow.so" /t/root/bin/libmerrow.so
      callers_folder
      callers_bin "/system/$target/libcaller.so"
      ln -s /t/root/bin /t/callers/alias
      chown -h "$nobody:$nobody" /t/callers/alias
      ln /t/root/bin/app /t/callers/bin/app
      app=/t/callers/bin
      race "$app/app" /t/callers/bin /t/callers/alias ;;
    clock)
      # The clock and the runtime's files past 2038. The helper sets both, since a 32-bit busybox
      # cannot: 2214131640 is 2040-02-29 12:34:00 UTC. After it, the clock and every file dated
      # then go back to today, since such a busybox cannot even stat them (EOVERFLOW) to report.
      app=/t/fd/app
      copy "$app" none
      clock=2214131640
      dated="/usr/share/velmar /usr/share/velmar/host /usr/share/velmar/host/fxr /usr/share/velmar/host/fxr/6.0.16
        /usr/share/velmar/host/fxr/6.0.16/libmerrow.so $app/app.dll"
      before=$(date -u +%s)
      # shellcheck disable=SC2086 # one word per file
      "$G" stamp "$clock" $dated && "$G" clock "$clock" || status=setup-failed
      [ "$status" = - ] && launch KESTRO_TRACE=1 -- "$app/app"
      "$G" clock "$before"
      # shellcheck disable=SC2086
      "$G" stamp "$before" $dated
      touch -c /t/rec/record /t/out/stdout /t/out/stderr ;;
    *)
      status=unknown-kind ;;
  esac
  report
}

if grep -qw tarvin.probe /proc/cmdline; then
  echo "@@probe"
  poweroff -f
fi
# A line of its own: a firmware may leave its last one unfinished.
echo
echo "@@guest kernel=$(uname -r) machine=$(uname -m) page=$("$G" pagesize)"
while read -r target arch helper name kind privilege env1 env2; do
  run_case
done </system/cases
echo "@@done"
umount /t 2>/dev/null
sync
poweroff -f
