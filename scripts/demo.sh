#!/usr/bin/env bash
# Builds the launcher, binds sample applications and runs them under qemu-arm: first one on this
# machine, which has no runtime, as a user meets it (no trace: the message alone), then with tracing
# on a self-contained one (the resolver beside the application) and a framework-dependent one (the
# resolver found under VELMAR_ROOT, newest of two versions). The sample resolver is the
# test suite's fake resolver; it says which entry point it was given and returns status 42.
set -euo pipefail
cd "$(dirname "$0")/.."
# CMAKE_BUILD_PARALLEL_LEVEL caps the build's jobs, as it does for cmake itself.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

scripts/setup.sh
# Configuring assembles the Debian 11 sysroot on first use; the tree builds its own host tarvin-bind.
cmake --preset armhf >/dev/null
cmake --build --preset armhf -j "$jobs" --target tarvin fake_resolver_all host_bind >/dev/null

bind=build/armhf/host/bin/tarvin-bind
template=build/armhf/bin/tarvin
resolver=build/armhf/fixtures/all/libmerrow.so
demo=build/demo
rm -rf "$demo"

# Prints a command as it can be typed again: words that need no quoting as they are, the others
# quoted by the shell's own rules (bash's ${word@Q}).
show() {
  local word line=\$
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=,+-]+$ ]]; then
      line+=" $word"
    else
      line+=" ${word@Q}"
    fi
  done
  printf '%s\n' "$line"
}

# Prints a command, then runs it.
echo_run() {
  show "$@"
  "$@"
}

# Runs a copy from an empty environment with tracing on, printing the whole command first.
run() {
  local command=(env -i KESTRO_TRACE=1 KESTRO_TRACE_VERBOSITY=3 FAKE_RESOLVER_SAY=1 FAKE_RESOLVER_STATUS=42 "$@")
  show "${command[@]}"
  local status=0
  "${command[@]}" || status=$?
  echo "exit status: $status"
  echo
}

echo "== no runtime: $demo/none/hello, on a machine with no runtime installed, as a user meets it first"
mkdir -p "$demo/none"
echo "sample application" >"$demo/none/hello.dll"
echo_run "$bind" "$template" "$demo/none/hello" --app hello.dll
command=(env -i qemu-arm -L /usr/arm-linux-gnueabihf "$demo/none/hello")
show "${command[@]}"
status=0
"${command[@]}" || status=$?
echo "exit status: $status"
echo

echo "== self-contained: $demo/self/hello with libmerrow.so beside it"
mkdir -p "$demo/self"
echo "sample application" >"$demo/self/hello.dll"
cp "$resolver" "$demo/self/libmerrow.so"
echo_run "$bind" "$template" "$demo/self/hello" --app hello.dll
echo_run "$bind" show "$demo/self/hello"
run qemu-arm -L /usr/arm-linux-gnueabihf "$demo/self/hello" first "second argument"

echo "== framework-dependent: $demo/app/hello, runtime root $demo/runtime (versions 5.0.17 and 6.0.16)"
mkdir -p "$demo/app" "$demo/runtime/host/fxr/5.0.17" "$demo/runtime/host/fxr/6.0.16"
echo "sample application" >"$demo/app/hello.dll"
cp "$resolver" "$demo/runtime/host/fxr/5.0.17/libmerrow.so"
cp "$resolver" "$demo/runtime/host/fxr/6.0.16/libmerrow.so"
echo_run "$bind" "$template" "$demo/app/hello" --app hello.dll
run VELMAR_ROOT="$demo/runtime" qemu-arm -L /usr/arm-linux-gnueabihf "$demo/app/hello" first
