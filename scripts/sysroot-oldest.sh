# The link-time libraries of a glibc sysroot, sourced by scripts/make-old-sysroot.sh: where the
# tree's glibc gave something a program cannot do without a newer version of the same code,
# stand-ins for libc.so.6, libdl.so.2 and the loader that export it at its oldest version, so that
# a program needs the versions of what it calls and not those of the release the tree comes from.
# The stand-ins hold no code: they only tell the linker names, versions, types and sizes; the
# program runs on the real libraries.
#
# The linker binds a reference to a symbol's default version, the newest. A symbol keeps older
# versions for two reasons. Where its behaviour changed, the older version is other code (realpath
# of GLIBC_2.0 on i386 does not allocate), and that stays as it is. Where glibc moved it, the older
# version is the same code, but it was another library's: clock_gettime came from librt in 2.17,
# pthread_sigmask from libpthread in 2.32, and in 2.34 libc took in what was left of libpthread,
# librt, libanl, libutil and libdl. A program bound to the old version of such a function would not
# find it on an older glibc, which has it in a library that the program does not name. Those of
# 2.17 and 2.32 keep their default version, and a template that calls one shows a newer floor
# (test_elf.py checks each one's). Of 2.34's, two things every program needs are bound at their
# old version:
#  - __libc_start_main, which took a version of 2.34 when the start files stopped handing it the
#    program's constructors and left it to find them itself. An older glibc runs no constructor of
#    a program started so; the launcher has none (test_elf.py holds it to that).
#  - dlopen and the rest of libdl, exported by the libdl.so.2 stand-in, not by libc's, so that a
#    program that calls them still needs libdl.so.2, where an older glibc has them. Since 2.34
#    that file holds only the old versions' names, and libc answers for them.
# The rest of 2.34's are bound at their old version too, for the weak references of gcc's runtime
# (the unwinder's pthread_once, say), which then find nothing on an older glibc and take the
# program for single-threaded, as they do when it is built against that glibc; a plain reference
# would not load there. Their names are listed in tarvin-compat/oldest/merged, and test_elf.py
# holds the launcher to referring to none of them but weakly.
# A tree whose glibc is older than 2.34 has nothing to rebind, and links against its own libraries.

# glibc 2.34, where dlopen and its kin moved into libc and __libc_start_main was re-versioned.
readonly OLDEST_MERGE_VERSION=GLIBC_2.34

# Prints "NAME VERSION TYPE SIZE SECTION DEFAULT [MARK]" for every version at which LIB defines a
# symbol. DEFAULT is 1 for the one version a program's reference is to bind to, 0 for the others,
# which the stand-in keeps for the real libraries linked beside it (they refer to versions that
# are no longer the default). That version is the default, but for what took a version of 2.34,
# where it is the oldest at which LIB defines the symbol at the default's address with the
# default's type and size; libdl's are marked "libdl", the other merged ones "merged". SECTION is
# "data" or "tls" for an object's storage, "text" otherwise.
oldest_versions() { # LIB
  "$TRIPLET-readelf" -W --dyn-syms "$1" | awk -v merge="$OLDEST_MERGE_VERSION" '
    # GLIBC_2.2.5 < GLIBC_2.3 < GLIBC_2.34; anything not of that form (GLIBC_PRIVATE) is newest.
    function key(version,   n, part, i, k) {
      if (version !~ /^GLIBC_[0-9]+(\.[0-9]+)*$/) return "~" version
      n = split(substr(version, 7), part, ".")
      k = ""
      for (i = 1; i <= 4; i++) k = k sprintf("%06d", i <= n ? part[i] : 0)
      return k
    }
    $1 ~ /^[0-9]+:$/ && $(NF - 1) != "UND" && $(NF - 1) != "ABS" && ($5 == "GLOBAL" || $5 == "WEAK") {
      at = index($NF, "@")
      if (at == 0) next
      name = substr($NF, 1, at - 1)
      is_default = substr($NF, at + 1, 1) == "@"
      version = substr($NF, at + (is_default ? 2 : 1))
      where = $2 " " $3 " " $4
      n = ++count[name]
      ver[name, n] = version; loc[name, n] = where; kind[name, n] = $4; size[name, n] = $3
      if (is_default) { def[name] = version; def_where[name] = where }
    }
    END {
      for (name in count) {
        chosen = ""
        mark = ""
        if (name in def) {
          chosen = def[name]
          if (chosen == merge) {
            for (i = 1; i <= count[name]; i++)
              if (loc[name, i] == def_where[name] && key(ver[name, i]) < key(chosen)) chosen = ver[name, i]
            if (chosen != def[name] && name != "__libc_start_main") mark = name ~ /^dl[a-z]/ ? " libdl" : " merged"
          }
        }
        for (i = 1; i <= count[name]; i++) {
          section = kind[name, i] == "TLS" ? "tls" : kind[name, i] == "OBJECT" ? "data" : "text"
          print name, ver[name, i], kind[name, i], size[name, i], section, ver[name, i] == chosen ? 1 : 0 mark
        }
      }
    }' | sort
}

# Writes the stand-in OUT, named SONAME, for the symbols of LIST (lines of oldest_versions): each
# version a label of its own, named to the linker by .symver, and listed in the version script.
write_stub() { # LIST SONAME OUT
  local work=$scratch/stub-${2//\//_}
  mkdir -p "$work" "$(dirname "$3")"
  awk '
    {
      name = $1; version = $2; size = $4 + 0; section = $5; label = "__tarvin_stub_" NR
      if (!(version in node)) { node[version] = 1; order[++nodes] = version }
      if (!((name, version) in listed)) { listed[name, version] = 1; members[version] = members[version] "    " name ";\n" }
      if (section == "text") {
        printf "  .text\n  .globl %s\n  .type %s, %%function\n%s:\n", label, label, label > asm
      } else {
        printf "  .section %s\n  .globl %s\n  .type %s, %s\n  .size %s, %d\n%s:\n  .zero %d\n",
          section == "tls" ? ".tbss,\"awT\",%nobits" : ".data", label, label,
          section == "tls" ? "%tls_object" : "%object", label, size, label, size > asm
      }
      printf "  .symver %s, %s%s%s\n", label, name, $6 == 1 ? "@@" : "@", version > asm
    }
    END {
      for (i = 1; i <= nodes; i++)
        printf "%s {\n  global:\n%s%s};\n", order[i], members[order[i]], i == nodes ? "  local: *;\n" : "" > script
    }' asm="$work/stub.s" script="$work/versions.map" "$1"
  [[ -s $work/stub.s ]] || die "no symbols for the stand-in of $2"
  "$TRIPLET-gcc" -shared -nostdlib -o "$3" "$work/stub.s" -Wl,-soname,"$2" -Wl,--version-script="$work/versions.map" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; die "the stand-in of $2 did not link"; }
}

# Makes the stand-ins in tarvin-compat/oldest and points the tree's link-time names at them:
# usr/lib/MULTIARCH/libc.so (a linker script, whose shared objects are replaced by the stand-ins)
# and libdl.so. The real libraries stay where they are, for the programs that run on the tree.
# The names listed in the file OMITTED (one a line) are left out of the stand-ins.
oldest_stubs() { # OMITTED
  local lib=$root/lib/$MULTIARCH usr=$root/usr/lib/$MULTIARCH dir=$root/tarvin-compat/oldest
  local loader=${INTERPRETER##*/} list=$scratch/oldest
  mkdir -p "$list" "$dir"
  [[ -f $lib/libc.so.6 && -f $usr/libc.so ]] || die "the tree has no $lib/libc.so.6 or $usr/libc.so"
  sed 's/.*/^& /' "$1" >"$list/omitted"
  oldest_versions "$lib/libc.so.6" | grep -v -f "$list/omitted" >"$list/libc.all"
  if ! grep -q "^__libc_start_main $OLDEST_MERGE_VERSION " "$list/libc.all"; then
    say "glibc $GLIBC_VERSION's own libraries serve the link: it has nothing to bind at an older version"
    rmdir "$dir"
    return 0
  fi
  # What libdl had goes to its stand-in, every version of it.
  { grep ' libdl$' "$list/libc.all" || true; } | cut -d' ' -f1 | sort -u | sed 's/.*/^& /' >"$list/libdl.names"
  grep -v -f "$list/libdl.names" "$list/libc.all" | sed 's/ merged$//' >"$list/libc" || true
  sed -n 's/ .* 1 merged$//p' "$list/libc.all" >"$dir/merged"
  # ld on POWER rewrites every __tls_get_addr call into its faster form of glibc 2.22 by itself
  # when the loader it links against offers that; older loaders do not.
  oldest_versions "$root$INTERPRETER" | grep -v -e '^__tls_get_addr_opt ' -f "$list/omitted" >"$list/loader"
  if [[ -s $list/libdl.names ]]; then
    # libdl.so.2 itself holds only the version placeholders that keep old programs loading.
    grep -f "$list/libdl.names" "$list/libc.all" | sed 's/ libdl$//' >"$list/libdl"
  else
    oldest_versions "$lib/libdl.so.2" | grep -v -f "$list/omitted" >"$list/libdl"
  fi
  write_stub "$list/libc" libc.so.6 "$dir/libc.so.6"
  write_stub "$list/libdl" libdl.so.2 "$dir/libdl.so.2"
  write_stub "$list/loader" "$loader" "$dir/$loader"

  # GNU ld puts the sysroot in front of the absolute paths of a linker script inside it.
  sed -i -E "s#[^ ()]*/libc\\.so\\.6#/tarvin-compat/oldest/libc.so.6#; s#[^ ()]*/${loader//./\\.}#/tarvin-compat/oldest/$loader#" \
    "$usr/libc.so"
  grep -q '/tarvin-compat/oldest/libc.so.6' "$usr/libc.so" || die "$usr/libc.so names no libc.so.6: $(cat "$usr/libc.so")"
  ln -sfn "$(realpath -s -m --relative-to="$usr" "$dir/libdl.so.2")" "$usr/libdl.so"
  say "stand-ins for the link: $(grep -c ' 1$' "$list/libc") symbols of libc.so.6," \
      "$(grep -c ' 1$' "$list/libdl") of libdl.so.2, $(grep -c ' 1$' "$list/loader") of $loader"
}
