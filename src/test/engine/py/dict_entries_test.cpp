// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/dict_entries.h"

#include <string>
#include <vector>

#include "fixture.h"

namespace {

// The entries read as "key=value" texts (a deleted one as "-"), or {"none"} when read refuses the dict.
std::vector<std::string> readEntries(const char* setup, Py_ssize_t most = 16) {
    std::vector<std::string> texts;
    const Interpreter interpreter(testPython(), [] {});
    interpreter.runTask([&] {
        Interpreter::execute(setup);
        const PyRef main = Interpreter::import("__main__");
        const PyRef dict = main.getAttr("d");
        DictEntries::Entry entries[16];
        const Py_ssize_t count = DictEntries::read(dict, entries, most);
        if (count < 0) texts.push_back("none");
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (!entries[i].value) {
                texts.push_back("-");
                continue;
            }
            const PyRef value = PyObject_Str(entries[i].value);
            texts.push_back(std::string(PyUnicode_AsUTF8(entries[i].key)) + "=" + PyUnicode_AsUTF8(value));
        }
    });
    return texts;
}

using Texts = std::vector<std::string>;

TEST(DictEntries, ReadsAPlainDictionarysEntriesInOrder) {
    EXPECT_EQ(readEntries("d = {}"), Texts{});
    EXPECT_EQ(readEntries("d = {'level': 15, 'toneflag': 1}"), (Texts{"level=15", "toneflag=1"}));
    // A replaced value keeps its place; a deleted entry stays as a hole until the table is rebuilt.
    EXPECT_EQ(readEntries("d = {'a': 1, 'b': 2, 'c': 3}\nd['a'] = 4\ndel d['b']"), (Texts{"a=4", "-", "c=3"}));
}

TEST(DictEntries, LeavesOtherDictionariesToTheGenericWalk) {
    const struct {
        const char* setup;
        Py_ssize_t most;
    } cases[] = {
        {"d = {1: 'one'}", 16},                                        // a key that is no str
        {"class S(str): pass\nd = {S('level'): 15}", 16},              // nor is a str subclass's
        {"class O: pass\no = O()\no.level = 15\nd = o.__dict__", 16},  // split: the values lie apart
        {"class D(dict): pass\nd = D(level=15)", 16},                  // no plain dict
        {"d = {'a': 1, 'b': 2, 'c': 3}", 2},                           // more entries than room
    };
    for (const auto& c : cases) EXPECT_EQ(readEntries(c.setup, c.most), Texts{"none"}) << c.setup;
}

}  // namespace
