"""Prints the functions of one object in callgrind profiles, in the order
they first appear (profile by profile), one linker symbol a line."""
import re
import sys

# Start-up code outside any function list: the C runtime's entry and init.
# musl's _start_c jumps to __libc_start_main, which callgrind then counts
# as _start_c's own; a native run also meets musl's assembly memcpy and
# memset, its _Exit and __set_thread_area, which the profiles never name.
RUNTIME = ["_start", "_init", "frame_dummy", "register_tm_clones", "deregister_tm_clones",
           "__do_global_dtors_aux", "__libc_start_main", "memcpy", "memset", "memmove", "_Exit",
           "__set_thread_area"]

# What a native start runs and a run under valgrind never does: the C library
# sets up the vDSO's link map and looks up its clock functions, and valgrind
# gives a program no vDSO; musl checks the version of each vDSO symbol it
# looks up.
NATIVE = ["_dl_new_object", "_dl_setup_hash", "_dl_add_to_namespace_list", "___pthread_mutex_lock",
          "___pthread_mutex_unlock", "__pthread_mutex_unlock_usercnt", "_dl_lookup_symbol_x",
          "do_lookup_x", "check_match", "_dl_name_match_p", "__strcmp_evex", "__strcmp_avx2",
          "checkver"]


def variants(name):
    """The name, then what a newer CPU than valgrind's picks in its place: the
    C library chooses a string function's variant at start by the CPU, and
    valgrind's emulated CPU never takes the EVEX or AVX-512 ones. A name the
    binary lacks costs nothing in the list."""
    found = [name]
    m = re.match(r"^(__\w+?)_avx2?(_.*)?$", name)
    if m:
        for kind in ("evex", "avx512"):
            found.append(f"{m[1]}_{kind}{m[2] or ''}")
            found.append(f"{m[1].replace('__memcpy', '__memmove')}_{kind}{m[2] or ''}")
    return found


def functions(path, obj):
    names, objects, found, current = {}, {}, [], None
    lines = open(path).read().splitlines()
    for line in lines:
        m = re.match(r"^c?(fn|ob)=\((\d+)\) (.*)$", line)
        if m:
            (names if m[1] == "fn" else objects)[m[2]] = m[3]
    for line in lines:
        m = re.match(r"^ob=\((\d+)\)", line)
        if m:
            current = objects[m[1]]
        m = re.match(r"^fn=\((\d+)\)", line)
        if m and current == obj:
            # "'2" marks a recursion cycle; unnamed code shows as an address.
            name = re.sub(r"'\d+$", "", names[m[1]])
            if not name.startswith("0x") and not name.startswith("("):
                found.extend(variants(name))
    return found


seen = dict.fromkeys(RUNTIME + NATIVE)
for profile in sys.argv[2:]:
    seen.update(dict.fromkeys(functions(profile, sys.argv[1])))
print("\n".join(seen))
