"""Prints the functions of one object in callgrind profiles, in the order
they first appear (profile by profile), one linker symbol a line."""
import re
import sys

# Start-up code outside any function list: the C runtime's entry and init.
RUNTIME = ["_start", "_init", "frame_dummy", "register_tm_clones", "deregister_tm_clones",
           "__do_global_dtors_aux"]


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
                found.append(name)
    return found


seen = dict.fromkeys(RUNTIME)
for profile in sys.argv[2:]:
    seen.update(dict.fromkeys(functions(profile, sys.argv[1])))
print("\n".join(seen))
