#!/usr/bin/env bash
# unity-namesakes-test.sh: cmake/unity-namesakes.pl fails on two sources of a library that a unity batch
# would let meet (a file-scope namesake, a using-directive or a using-declaration that reaches a
# neighbour, a macro left defined), and passes sources that keep to themselves. Each case is two small
# sources and the verdict expected.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# check NAME pass|fail SOURCE_A SOURCE_B
check() {
    local name=$1 expect=$2 dir="$work/$1"
    mkdir -p "$dir"
    printf '%s\n' "$3" >"$dir/a.cpp"
    printf '%s\n' "$4" >"$dir/b.cpp"
    printf '%s\n%s\n' "$dir/a.cpp" "$dir/b.cpp" >"$dir/sources.txt"
    local got=pass
    perl "$root/cmake/unity-namesakes.pl" "$name" "$dir/sources.txt" 2>"$dir/said" || got=fail
    if [ "$got" != "$expect" ]; then
        echo "$name: expected $expect, got $got"
        sed 's/^/  /' "$dir/said"
        failed=1
    fi
}

# A helper that fits a neighbour's call better would take it over: int Scale(long) meets Scale(2).
check namesake_helper fail \
    'namespace { int Scale(long v) { return int(v) * 2; } }
int Twice(long v) { return Scale(v); }' \
    'static int Scale(int v) { return v * 3; }
int Thrice() { return Scale(2); }'
check namesake_constant fail \
    'namespace app { namespace { constexpr int kLimit = 4; } }' \
    'namespace app { namespace { const int kLimit = 8; } }'
check namesake_struct_and_function fail \
    'namespace { struct Loaded { int n; }; }' \
    'namespace { bool Loaded() { return true; } }'
check names_of_their_own pass \
    'namespace { int ScaleTwice(long v) { return int(v) * 2; } }' \
    'static int ScaleThrice(int v) { return v * 3; }'
check namesakes_in_other_namespaces pass \
    'namespace one { namespace { int Scale(int v) { return v; } } }' \
    'namespace two { namespace { int Scale(int v) { return v; } } }'
check namesakes_inside_functions pass \
    'int A() { static int count = 0; return ++count; }' \
    'int B() { static int count = 0; struct Local { int n; }; return ++count; }'
# An attribute macro after a name is not the name.
check guarded_fields pass \
    'namespace { std::mutex g_listMutex; int g_listCount GUARDED_BY(g_listMutex) = 0; int* g_listFirst PT_GUARDED_BY(g_listMutex); }' \
    'namespace { std::mutex g_mapMutex; int g_mapCount GUARDED_BY(g_mapMutex); int* g_mapFirst PT_GUARDED_BY(g_mapMutex); }'
# A using-directive at namespace scope reaches every later source of a batch.
check using_directive_at_global_scope fail \
    'using namespace std::chrono;
int A() { return 0; }' \
    'int B() { return 1; }'
check using_directive_in_a_namespace fail \
    'namespace app { using namespace std::chrono; }' \
    'int B() { return 1; }'
check using_directive_in_a_function pass \
    'int A() { using namespace std::chrono; return 0; }' \
    'int B() { using namespace std::chrono; return 1; }'
# A using-declaration brings another's entity: one source's own helper of that name becomes its overload.
check using_declaration_meets_helper fail \
    'using platform::Fail;
int A() { return Fail(5); }' \
    'namespace { int Fail(int error) { return error; } }'
check same_using_declarations pass \
    'using platform::Fail;' \
    'using platform::Fail;'
check using_declaration_in_another_namespace pass \
    'namespace app { using platform::Fail; }' \
    'namespace { int Fail(int error) { return error; } }'
# A macro a source leaves defined rewrites its name in every later source of a batch.
check macro_left_defined fail \
    '#define CHECKED(x) ((x) ? 0 : -1)
int A() { return CHECKED(1); }' \
    'int B() { return 1; }'
check macro_undefined_at_end pass \
    '#define CHECKED(x) ((x) ? 0 : -1)
int A() { return CHECKED(1); }
#undef CHECKED' \
    '#define CHECKED(x) ((x) ? 1 : 0)
int B() { return CHECKED(0); }
#undef CHECKED'
exit $failed
