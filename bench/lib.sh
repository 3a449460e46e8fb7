# Sourced by the bench scripts, from the top of the tree.

# bench_build PROGRAM [TARGET...]: builds the bench program (and the other
# targets) into $dir (BUILD_DIR, default out/bench); $bin is the program.
bench_build() {
  dir=${BUILD_DIR:-out/bench}
  cmake -S . -B "$dir" -DDORN_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$@" >/dev/null
  bin=$(realpath "$dir/bench/$1")
}

# bench_ns TMP_SIZE OPT_SIZE SCRIPT [ARG...]: runs the shell SCRIPT (its
# arguments the ARGs) in a private mount namespace, over /tmp and /opt with
# tmpfs size=TMP_SIZE and size=OPT_SIZE and /run with tmpfs size=1m, with /opt/osmira/config made: the
# library's real paths, none of the host's touched.
bench_ns() {
  local tmp=$1 opt=$2 script=$3
  shift 3
  unshare -m sh -ec "
    mount --make-rprivate /
    mount -t tmpfs -o size=$tmp,mode=1777 none /tmp
    mount -t tmpfs -o size=$opt,mode=0755 none /opt
    mount -t tmpfs -o size=1m,mode=0755 none /run
    mkdir -p /opt/osmira/config
    $script" sh "$@"
}

# bench_workdir: a temporary $work, removed on exit.
bench_workdir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# marked_calls TRACE: the calls in an strace log between the program's two
# getppid markers, one "name(args) = result" a line, without the pid.
marked_calls() {
  awk '/getppid\(/ { inside = !inside; next }
       inside { sub(/^[0-9]+ +/, ""); print }' "$1"
}

# syscall_counts TRACE: those calls by name, "name N, ..., total N".
syscall_counts() {
  marked_calls "$1" | awk '{ sub(/\(.*/, ""); n[$0]++; total++ }
                           END { for (s in n) printf "%s %d, ", s, n[s]; printf "total %d", total }'
}
