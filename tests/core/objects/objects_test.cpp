// Capabilities, channels, frames, entities and memory objects as scripts
// see them: members, methods and their errors.
#include <gtest/gtest.h>

#include "script.h"

namespace {

// Runs a table of short scripts and checks, for each row, what was printed and how the run ended.
// One parameterized test body serves all the rows: it makes a new VM, runs the row's script, then
// compares success or failure, the error text and the printed lines. The row's name also becomes
// the test's name and its label in failure messages, so a new case needs only a new row.
struct Case {
    // Must stay unique after case_name() has replaced punctuation and spaces, because gtest
    // refuses two parameters with the same name: "a b" and "a-b" would both become a_b.
    const char* name;
    const char* source;
    // Compared on failing rows too, so "" there also demands that nothing was printed before the
    // error.
    const char* out;    // expected printed lines, each ending in \n
    // The pointer itself picks the branch in the test: null expects success, while an empty string
    // would still expect a failure.
    const char* error;  // expected error text (exact), or null
};

// Some expected values worked out. Rights 0x10007 come back as 7, so bit 16 is dropped. With
// expiry 100, has_expired(-1) is true because -1 read as unsigned is the largest 64-bit number;
// expiry 0 does not expire at 1000000. Three publishes into capacity 2 drop frame 1, so tail is 1
// and the next consume gives frame 2. Writing two bytes at offset 10 makes the size 12, with zeros
// in between. A zero byte is written \\0, so that the script makes it; a real one would end the C
// string early.
const Case kCases[] = {
    // capabilities
    {"cap defaults",
     "let c = Capability()\nprint(c.resource, c.rights, c.expiry, c.holder == \"\", c.parent.hi, "
     "c.parent.lo, c.id.hi == 0xca9ab11177000001)",
     "default 1 0 true 0 0 true\n", nullptr},
    {"cap from map, expiry wins over expires",
     "let c = cap_mint({resource: \"disk\", rights: 0x10007, expires: 5, expiry: 9, holder: 42})\n"
     "print(c.resource, c.rights, c.expiry, c.expires, c.holder)",
     "disk 7 9 9 42\n", nullptr},
    {"cap positional ignores wrong kinds",
     "let c = capability(\"net\", 3.0, \"x\", 1)\nprint(c.resource, c.rights, c.expiry)",
     "net 1 0\n", nullptr},
    {"attenuate narrows and links to the parent",
     "let a = Capability(\"r\", 7)\nlet b = a.attenuate(3)\n"
     "print(b.rights, b.parent == a.id, b.id.hi == a.id.hi, b.id != a.id, a.rights, b.resource)",
     "3 true true true 7 r\n", nullptr},
    {"attenuate cannot escalate",
     "let a = Capability(\"r\", 7).attenuate(3)\na.attenuate(4)", "",
     "capability attenuation error: cannot escalate rights"},
    {"attenuate wants an int", "Capability().attenuate(1.0)", "",
     "attenuate() expects integer rights"},
    {"can", "let c = Capability(\"r\", 5)\nprint(c.can(0), c.can(4), c.can(5), c.can(6))",
     "true true true false\n", nullptr},
    {"can wants an int", "Capability().can(\"x\")", "", "can() expects integer rights bitmask"},
    {"has_expired compares unsigned",
     "let c = Capability(\"r\", 1, 100)\nlet z = Capability()\n"
     "print(c.has_expired(99), c.has_expired(100), c.has_expired(-1), c.has_expired(), "
     "z.has_expired(1000000))",
     "false true true false false\n", nullptr},
    {"cap has no other field", "Capability().nope", "", "a capability has no field 'nope'"},

    // channels and frames
    {"channel keeps the newest frames",
     "let ch = StateChannel(\"q\", 2)\nch.publish(\"a\")\nch.publish(\"b\")\nch.publish(\"c\")\n"
     "print(ch.generation, ch.head, ch.tail, ch.dropped)\nlet f = ch.consume()\n"
     "print(f.generation, f.payload, ch.tail)",
     "3 3 1 1\n2 b 2\n", nullptr},
    {"consume on an empty channel changes nothing",
     "let ch = channel_create()\nprint(ch.consume(), ch.tail, ch.head, ch.name, ch.capacity)",
     "nil 0 0 channel 256\n", nullptr},
    {"channel provider option",
     "let ch = StateChannel({name: \"n\", capacity: 4, provider: \"ram\"})\nprint(ch.name, ch.capacity)",
     "n:ram 4\n", nullptr},
    {"channel stats in order",
     "let ch = StateChannel(\"s\", 1)\nch.publish(1)\nch.publish(2)\nlet s = ch.stats()\n"
     "print(keys(s))\nprint(s.head, s.tail, s.dropped, s.id == ch.id)",
     "[\"name\", \"id\", \"capacity\", \"generation\", \"head\", \"tail\", \"dropped\"]\n2 1 1 true\n",
     nullptr},
    {"published frame shares its payload and names the publisher",
     "let ch = StateChannel()\nlet p = Capability().id\nlet l = [1]\nch.publish(l, p)\n"
     "push(l, 2)\nlet f = ch.consume()\n"
     "print(f.payload, f.publisher == p, f.id.hi == ch.id.hi, f.timestamp > 0)",
     "[1, 2] true true true\n", nullptr},
    {"capacity 0 keeps no frame",
     "let ch = StateChannel(\"z\", 0)\nch.publish(1)\nprint(ch.consume(), ch.head, ch.tail, ch.dropped)",
     "nil 1 1 1\n", nullptr},
    {"StateFrame defaults",
     "let f = StateFrame(\"x\")\nlet g = state_frame(1, 7, 3)\n"
     "print(f.generation, f.timestamp, f.publisher.lo, g.generation, f.id.hi == 0xf4a3e00000000001)",
     "1 0 0 7 true\n", nullptr},

    // memory objects
    {"memory write grows with zeros",
     "let m = memory_allocate(4)\nm.write(10, \"ab\")\n"
     "print(m.size, m.generation, m.read(4, 6) == \"\\0\\0\\0\\0\\0\\0\", m.read(10, 9))",
     "12 1 true ab\n", nullptr},
    {"memory read at and past the end",
     "let m = MemoryObject(3, \"gpu\")\nm.write(0, \"xyz\")\n"
     "print(len(m.read(3, 5)), m.read(1, 100), m.provider)",
     "0 yz gpu\n", nullptr},
    {"memory migrate", "let m = memory_allocate(1)\nm.migrate(\"disk\")\nprint(m.provider, m.generation)",
     "disk 1\n", nullptr},
    {"memory_allocate wants an int", "memory_allocate(\"4\")", "",
     "memory_allocate expects (size, [provider])"},
    {"memory read wants ints", "memory_allocate(1).read(0, \"1\")", "", "read() expects (offset, length)"},
    {"memory write wants int and string", "memory_allocate(1).write(0, 5)", "",
     "write() expects (offset, string)"},
    {"memory migrate wants a string", "memory_allocate(1).migrate(1)", "",
     "migrate() expects target provider string"},
    {"negative memory size is refused", "memory_allocate(-1)", "",
     "memory_allocate(): a size cannot be negative"},

    // entities
    {"entity identity from text",
     "entity Box { identity: \"0123456789abcdef0123456789abcdef\", size: 2 }\n"
     "print(Box.id.str, Box.identity == Box.id, Box.size, Box.missing)",
     "0123456789abcdef0123456789abcdef true 2 nil\n", nullptr},
    {"entity without identity gets a fresh id",
     "entity A { x: 1 }\nentity B { x: 1 }\nprint(A.id.hi == 0xfeedfacecafe0001, A.id != B.id)",
     "true true\n", nullptr},
    {"entity name wins over a field and a handler over a field",
     "entity E { name: \"field\", ping: 1\n on ping(p) { return \"pong \" + str(p) } }\n"
     "E.name = \"other\"\nprint(E.name, E.ping(3), E.dispatch(\"ping\", 4), E.dispatch(\"none\"))",
     "E pong 3 pong 4 nil\n", nullptr},
    {"dispatch wants a string", "entity E { }\nE.dispatch(1)", "", "dispatch() expects event name string"},
    {"entity field assignment", "entity E { a: 1 }\nE.a = 5\nE.b = 6\nprint(E.a, E.b)", "5 6\n", nullptr},
    {"a failing handler's error comes through",
     "entity E { on boom(p) { error(\"bad \" + str(p)) } }\nE.boom(1)", "", "bad 1"},
    {"__entity_assemble checks its arguments", "__entity_assemble(\"a\", [], {})", "",
     "__entity_assemble expects (name, fields, handlers)"},

    // id128 members and optional access
    {"id128 members",
     "let c = Capability()\nlet i = c.id\nprint(i.hi == 0xca9ab11177000001, i.str == i.hex, len(i.short) > 0)",
     "true true true\n", nullptr},
    {"optional field of a non-answering name is nil", "print(Capability()?.nope, nil?.x)", "nil nil\n",
     nullptr},
};

// gtest finds this through the argument's namespace, so it has to stay in the same one as Case.
// Without it a failure would show the struct's raw bytes, which are only pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ObjectCases : public ::testing::TestWithParam<Case> {};

TEST_P(ObjectCases, Runs) {
    const Case& c = GetParam();
    // Made per row, so names that several rows define, such as c, ch or E, do not meet.
    velth_test::ScriptVm vm;
    velth_test::ScriptRun r = vm.run(c.source);
    if (c.error) {
        // These checks do not stop the test, so a run that wrongly succeeds still reports its
        // error text and output below.
        EXPECT_FALSE(r.ok) << r.out();
        EXPECT_EQ(r.error, c.error);
    } else {
        EXPECT_TRUE(r.ok) << r.error;
    }
    EXPECT_EQ(r.out(), c.out);
}

// gtest allows only letters, digits and underscores in a parameter's name. Each other character
// becomes its own underscore: "cap from map, expiry" gives cap_from_map__expiry, with two for the
// comma and the space.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string s;
    // The cast matters where char is signed: a negative value passed to isalnum is undefined
    // behaviour.
    for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// Full names look like Objects/ObjectCases.Runs/can, which is the form --gtest_filter needs to run
// a single row.
INSTANTIATE_TEST_SUITE_P(Objects, ObjectCases, ::testing::ValuesIn(kCases), case_name);

}  // namespace
