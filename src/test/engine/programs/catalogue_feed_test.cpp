// SPDX-License-Identifier: GPL-2.0-or-later
// The live catalogue: the list follows the modules directory, the loaders
// follow the list, and readers on other threads meanwhile see whole catalogues.
#include <sys/stat.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <thread>

#include "../py/fixture.h"
#include "support/thread_switches.h"
#include "config/config.h"
#include "programs/catalogue_feed.h"
#include "programs/loader.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "synth.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Sanitized builds import several times slower: waits end at a condition, this is only their limit.
constexpr auto PATIENCE = 60s;
// Looks often, so that a test waits for imports rather than for polls.
constexpr auto POLL = 20ms;

Names names(const ProgramInfos& infos) {
    Names out;
    for (sizex i = 0; i < infos.size(); ++i) out.push_back(infos[i].name());
    return out;
}

template <typename Condition>
bool await(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + PATIENCE; std::chrono::steady_clock::now() < until;) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

std::string patch(int index, const std::string& rest = "") {
    return "from tobrelund import *\nprogram.index = " + std::to_string(index) + "\ndef on():\n    pass\n" + rest;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class LiveCatalogue : public testing::Test {
protected:
    LiveCatalogue() { _config.modulesDir = _dir.path(); }
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override {
        _feed.reset();
        _log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << _log;
    }

    CatalogueFeed& start(bool live = true) {
        _feed = std::make_unique<CatalogueFeed>(_config, _module, testPython(), live, POLL);
        return *_feed;
    }
    void write(const std::string& name, const std::string& text) { _dir.write(name + ".py", text); }
    void remove(const std::string& name) { boost::filesystem::remove(_dir / (name + ".py")); }
    void rename(const std::string& from, const std::string& to) {
        boost::filesystem::rename(_dir / (from + ".py"), _dir / (to + ".py"));
    }
    // The log so far, the capture going on; only once the feed has gone are all its lines in.
    std::string stopAndTakeLog() {
        _feed.reset();
        _log = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return _log;
    }

    TempDir _dir;
    Config _config;
    const Module _module{_config};
    std::unique_ptr<CatalogueFeed> _feed;
    std::string _log;
};

TEST_F(LiveCatalogue, FollowsTheDirectoryOneCatalogueAndOneNotificationPerChange) {
    write("a", patch(1));
    CatalogueFeed& feed = start();
    ASSERT_EQ(names(feed.current()), (Names{"00 EMPTY", "a"}));
    std::atomic<int> calls{0};
    std::atomic<std::uint64_t> told{0};
    const auto subscription = feed.subscribe([&](std::uint64_t generation) {
        told = generation;
        ++calls;
    });
    // Each step changes the list a host shows: the list is what a scan of the directory would give now.
    const struct Step {
        const char* what;
        std::function<void()> change;
        Names expected;
    } steps[] = {
        {"added", [&] { write("b", patch(3)); }, {"00 EMPTY", "a", "02 EMPTY", "b"}},
        {"renumbered", [&] { write("a", patch(0)); }, {"a", "01 EMPTY", "02 EMPTY", "b"}},
        // The highest one gone, the list shrinks, as after a restart; one below leaves EMPTY.
        {"removed", [&] { remove("b"); }, {"a"}},
        {"renamed", [&] { rename("a", "c"); }, {"c"}},
        {"failed at first", [&] { write("d", "program.index = (\n"); }, {"c"}},
        {"mended", [&] { write("d", patch(2)); }, {"c", "01 EMPTY", "d"}},
        {"claimed twice", [&] { write("e", patch(2)); }, {"c", "01 EMPTY", "02 CONFLICT"}},
        {"one claimant gone", [&] { remove("d"); }, {"c", "01 EMPTY", "e"}},
    };
    std::uint64_t generation = feed.generation();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const bool listChanges = names(feed.current()) != step.expected;
        step.change();
        if (listChanges) {
            ASSERT_TRUE(await([&] { return feed.generation() > generation; }));
            ++generation;
            EXPECT_TRUE(await([&] { return told.load() == generation; }));
        } else {
            std::this_thread::sleep_for(10 * POLL + ModuleFile::SETTLE);
        }
        EXPECT_EQ(names(feed.current()), step.expected);
        EXPECT_EQ(feed.generation(), generation);
        EXPECT_EQ(feed.current().generation(), generation);
        EXPECT_EQ(calls.load(), int(generation));
    }
    // The scan's own catalogue, which a fixed list shows, is as the library loaded.
    EXPECT_EQ(names(feed.first()), (Names{"00 EMPTY", "a"}));
    EXPECT_EQ(feed.first().generation(), 0u);

    const std::string log = stopAndTakeLog();
    EXPECT_EQ(count(log, "ERROR program [d] Failed to load module.\n"), 1u) << log;
    // Whichever the directory lists first holds the index in the line.
    EXPECT_EQ(count(log, "] Program index 2 already taken by "), 1u) << log;
    EXPECT_EQ(count(log, "INFO program Program list changed: "), size_t(generation)) << log;
    EXPECT_EQ(count(log, "INFO program Program list changed: 3 entries.\n"), 3u) << log;
}

TEST_F(LiveCatalogue, ImportsOnlyWhatChangedAndPublishesNothingForAnEditThatKeepsTheList) {
    write("a", patch(0));
    write("b", patch(1));
    write("open", patch(2));
    ASSERT_EQ(chmod((_dir / "open.py").c_str(), 0666), 0);
    CatalogueFeed& feed = start();
    std::this_thread::sleep_for(10 * POLL);  // looks that find nothing changed
    write("b", patch(1, "# an edit\n"));
    std::this_thread::sleep_for(10 * POLL + ModuleFile::SETTLE);
    write("c", patch(4));
    ASSERT_TRUE(await([&] { return feed.generation() == 1; }));
    EXPECT_EQ(names(feed.current()), (Names{"a", "b", "02 EMPTY", "03 EMPTY", "c"}));
    const std::string log = stopAndTakeLog();
    // The scan's two imports (the open file is never read), then one for b's edit and one for c.
    EXPECT_EQ(count(log, "Creating new sub-interpreter."), 4u) << log;
    EXPECT_EQ(count(log, "WARN program [open] Skipping "), 1u) << log;
}

// A host's list shows what the modules call themselves: a new name is a new list; a broken save keeps the last.
TEST_F(LiveCatalogue, FollowsTheNamesModulesGiveThemselves) {
    write("a", patch(0, "program.name = 'First'\nprogram.family = 'Leads'\n"));
    CatalogueFeed& feed = start();
    ASSERT_STREQ(feed.current()[0].label(), "First");
    EXPECT_STREQ(feed.current()[0].family(), "Leads");
    const std::uint64_t generation = feed.generation();
    write("a", patch(0, "program.name = 'Second'\nprogram.family = 'Pads'\n"));
    ASSERT_TRUE(await([&] { return feed.generation() > generation; }));
    EXPECT_STREQ(feed.current()[0].name(), "a");
    EXPECT_STREQ(feed.current()[0].label(), "Second");
    EXPECT_STREQ(feed.current()[0].family(), "Pads");
    write("a", "program.index = (\n");
    std::this_thread::sleep_for(10 * POLL + ModuleFile::SETTLE);
    EXPECT_EQ(feed.generation(), generation + 1);
    EXPECT_STREQ(feed.current()[0].label(), "Second");
}

TEST_F(LiveCatalogue, OffTheListStaysAsScanned) {
    write("a", patch(0));
    CatalogueFeed& feed = start(false);
    const auto subscription = feed.subscribe([](std::uint64_t) { ADD_FAILURE() << "told of a change"; });
    write("b", patch(1));
    std::this_thread::sleep_for(10 * POLL + ModuleFile::SETTLE);
    EXPECT_FALSE(feed.live());
    EXPECT_EQ(&feed.current(), &feed.first());
    EXPECT_EQ(names(feed.current()), (Names{"a"}));
}

TEST_F(LiveCatalogue, ASubscriptionEndedFromItsOwnCallIsNotCalledAgain) {
    CatalogueFeed& feed = start();
    int calls = 0;
    CatalogueFeed::Subscription subscription;
    subscription = feed.subscribe([&](std::uint64_t) {
        ++calls;
        subscription = {};
    });
    write("a", patch(0));
    ASSERT_TRUE(await([&] { return feed.generation() == 1; }));
    write("b", patch(1));
    ASSERT_TRUE(await([&] { return feed.generation() == 2; }));
    stopAndTakeLog();
    EXPECT_EQ(calls, 1);
}

// What a slot plays, by module name, or "" for the default program.
std::string playing(const Loader& loader, sizex index) {
    const auto* program = dynamic_cast<const ModuleProgram*>(loader.program(index));
    const std::string name = program ? program->info().name() : "";
    loader.release();
    return name;
}

TEST_F(LiveCatalogue, TheLoadersSlotsFollowTheList) {
    write("a", patch(0));
    write("broken", "program.index = (\n");
    CatalogueFeed& feed = start();
    const Loader::Hold loader(Loader::start(_config, _module, testPython(), feed));
    EXPECT_EQ(loader->slotCount(), 256u);  // every index a module may claim
    // The indices this test looks at, wanted as a selection would: a slot never wanted loads nothing.
    for (const sizex index : {0u, 2u, 5u}) loader->want(index);
    ASSERT_TRUE(await([&] { return playing(*loader.operator->(), 0) == "a"; }));
    const Loader& slots = *loader.operator->();

    // A program in use when its module goes ends only once let go of.
    const Program* const held = slots.program(0);
    remove("a");
    ASSERT_TRUE(await([&] { return feed.current().size() == 0; }));
    // The loader has followed by now, mostly; looking with program() would drop the mark.
    std::this_thread::sleep_for(10 * POLL);
    EXPECT_FLOAT_EQ(held->rate(), 50);  // still alive: the sanitizers would say otherwise
    slots.release();

    const struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<sizex, std::string>> expected;
    } steps[] = {
        {"added", [&] { write("a", patch(2)); }, {{0, ""}, {2, "a"}}},
        {"renumbered", [&] { write("a", patch(5)); }, {{2, ""}, {5, "a"}}},
        {"mended", [&] { write("broken", patch(2)); }, {{2, "broken"}, {5, "a"}}},
        {"another in its place",
         [&] {
             remove("a");
             write("b", patch(5));
         },
         {{2, "broken"}, {5, "b"}}},
        {"renamed", [&] { rename("broken", "fixed"); }, {{2, "fixed"}, {5, "b"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        for (const auto& [index, name] : step.expected)
            EXPECT_TRUE(await([&] { return playing(slots, index) == name; }))
                << index << " plays " << playing(slots, index) << ", not " << name;
    }
}

// The library's one watch of the modules directory, for a fixed list too: a
// loader sleeps until it tells of a change, then loads the changed file.
TEST_F(LiveCatalogue, AFixedListsLoadersPassOnlyWhenTheWatchTellsOfAChange) {
    write("a", patch(0));
    CatalogueFeed& feed = start(false);
    const Loader::Hold loader(Loader::start(_config, _module, testPython(), feed));
    loader->want(0);
    const Loader& slots = *loader.operator->();
    const auto rate = [&] {
        const float now = slots.program(0)->rate();
        slots.release();
        return now;
    };
    ASSERT_TRUE(await([&] { return playing(slots, 0) == "a"; }));
    ASSERT_FLOAT_EQ(rate(), 50);
    const std::optional<long> before = voluntarySwitches("tobrelund-load");
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(2500ms);
    EXPECT_LE(*voluntarySwitches("tobrelund-load") - *before, 1);
    write("a", patch(0, "program.rate = 25\n"));
    EXPECT_TRUE(await([&] { return rate() == 25; }));
}

TEST_F(LiveCatalogue, ASynthSelectsByTheCurrentList) {
    CatalogueFeed& feed = start();
    Synth synth(_config, _module, testPython(), feed, 44100);
    EXPECT_FALSE(synth.selectProgram(0, 1));
    write("a", patch(1));
    ASSERT_TRUE(await([&] { return feed.current().size() == 2; }));
    EXPECT_TRUE(synth.selectProgram(0, 1));
    EXPECT_FALSE(synth.selectProgram(0, 2));
}

// Readers on other threads, a host's control thread listing and an audio
// thread taking programs, while the list changes under them (for ThreadSanitizer).
TEST_F(LiveCatalogue, ReadersOnOtherThreadsSeeWholeCatalogues) {
    write("a", patch(0));
    CatalogueFeed& feed = start();
    const Loader::Hold loader(Loader::start(_config, _module, testPython(), feed));
    const Loader& slots = *loader.operator->();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread lister([&] {
        std::uint64_t seen = 0;
        while (!done) {
            const ProgramInfos& infos = feed.current();
            if (infos.generation() < seen) ++bad;
            seen = infos.generation();
            for (sizex i = 0; i < infos.size(); ++i)
                if (infos[i].index() != i || !*infos[i].name()) ++bad;
        }
    });
    std::thread audio([&] {
        for (sizex i = 0; !done; i = (i + 1) % slots.slotCount()) {
            if (!slots.program(i)->rate()) ++bad;
            slots.release();
        }
    });
    for (int round = 0; round < 3; ++round) {
        const std::uint64_t before = feed.generation();
        write("b", patch(3 + round));
        ASSERT_TRUE(await([&] { return feed.generation() > before; }));
        remove("a");
        rename("b", "a");
        ASSERT_TRUE(await([&] { return feed.generation() > before + 1; }));
    }
    done = true;
    lister.join();
    audio.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
