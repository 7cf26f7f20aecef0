#!/usr/bin/env bash
# lock-annotations-test.sh COMPILER EXPORTS: the locks of platform/locking.h carry their duty to the compiler.
# Each case is a small use of a lock compiled with -Wthread-safety as errors: the sound ones compile,
# and each broken duty (a guarded field touched without its lock, written under a reader's hold, a
# function that needs the lock called without it) fails the compile.
set -euo pipefail
compiler=$1
exports=$2 # where the build wrote platform_export.h
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | expected (ok/error) | body of Use() inside a struct holding the locks and fields below
cases=(
    "mutex field under its lock|ok|locking::MutexLock l(mu); ++n;"
    "mutex field without a lock|error|++n;"
    "requires-function under the lock|ok|locking::MutexLock l(mu); AddLocked();"
    "requires-function without the lock|error|AddLocked();"
    "shared field read by a reader|ok|locking::ReaderLock l(shared); int v = s; (void)v;"
    "shared field written by a writer|ok|locking::WriterLock l(shared); ++s;"
    "shared field written by a reader|error|locking::ReaderLock l(shared); ++s;"
    "shared field read without a lock|error|int v = s; (void)v;"
    "reader-function under a reader|ok|locking::ReaderLock l(shared); (void)ReadShared();"
    "reader-function without a lock|error|(void)ReadShared();"
    "recursive field under its lock|ok|locking::RecursiveMutexLock l(rec); ++r; BumpRecursive();"
    "recursive lock taken again in view|error|locking::RecursiveMutexLock a(rec); locking::RecursiveMutexLock b(rec);"
    "recursive field without a lock|error|++r;"
    "wait predicate that says its lock|ok|locking::MutexLock l(mu); l.Wait(cv, [this]() REQUIRES(mu) { return n > 0; });"
)

failed=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name expected body <<<"$entry"
    file="$work/case.cpp"
    cat >"$file" <<CPP
#include "platform/locking.h"
struct Holder {
    locking::Mutex mu;
    int n GUARDED_BY(mu) = 0;
    locking::SharedMutex shared;
    int s GUARDED_BY(shared) = 0;
    locking::RecursiveMutex rec;
    int r GUARDED_BY(rec) = 0;
    std::condition_variable cv;
    void AddLocked() REQUIRES(mu) { ++n; }
    int ReadShared() REQUIRES_SHARED(shared) { return s; }
    void BumpRecursive() REQUIRES(rec) { ++r; }
    void Use() { $body }
};
int main() { Holder h; h.Use(); }
CPP
    if "$compiler" -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I"$root/platform/include" -I"$exports" \
        "$file" >"$work/out.txt" 2>&1; then
        got=ok
    elif grep -q 'thread-safety' "$work/out.txt"; then
        got=error
    else
        got="compile failure of another kind"
    fi
    if [ "$got" != "$expected" ]; then
        echo "$name: expected $expected, got $got"
        sed 's/^/  /' "$work/out.txt"
        failed=1
    fi
done
exit $failed
