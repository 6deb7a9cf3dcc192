// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A DSSI library opened as hosts open it, and one running instance of a plug-in in it.

#include <dssi.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

// Where a host would find a plug-in named without a directory.
std::string findPlugin(const std::string& name);

class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // By label; the first descriptor when the label is empty.
    const DSSI_Descriptor& descriptor(const std::string& label) const;

private:
    std::string _path;
    void* _handle;
    DSSI_Descriptor_Function _entry;
};

// Instantiated, every port connected and activated; deactivated and cleaned up on destruction.
class PluginInstance {
public:
    PluginInstance(const DSSI_Descriptor& descriptor, unsigned long rate, unsigned long maxBlock);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    const char* label() const { return _ladspa.Label; }
    unsigned channels() const { return unsigned(_outputs.size()); }
    const float* output(unsigned channel) const { return _outputs[channel].data(); }

    // The programs get_program lists, as hosts see them: none unless the
    // plug-in has both get_program and select_program.
    struct Program {
        unsigned long bank, program;
    };
    const std::vector<Program>& programs() const { return _programs; }
    bool lists(unsigned long bank, unsigned long program) const;
    // The programs in short, for example "0:0-4, 1:7", or "none".
    std::string programList() const;
    void selectProgram(unsigned long bank, unsigned long program);
    // Asks the plug-in to load these programs now, before the render selects them
    // (configure's "tobrelund:load"), so that none is still loading at its first
    // note however fast the render runs. A plug-in without it, or one that refuses, plays on as it is.
    void loadAhead(const std::vector<Program>& programs);

    // A control input by name, else by number; throws UserError naming the ones there are.
    unsigned long controlInput(const std::string& nameOrNumber) const;
    const char* portName(unsigned long port) const { return _ladspa.PortNames[port]; }
    // The port's range from its hints, in the units of its value; an end it has no bound at is empty.
    std::pair<std::optional<float>, std::optional<float>> range(unsigned long port) const;
    void setControl(unsigned long port, float value) { _controls[port] = value; }
    // The control input each MIDI controller sets (get_midi_controller_for_port), or -1.
    const std::array<long, 128>& controllerPorts() const { return _controllerPorts; }
    // A controller's value 0 to 127 as the port's value, as jack-dssi-host scales it; none
    // for a port unbounded at both ends, whose hosts leave it alone.
    std::optional<float> fromController(unsigned long port, int value) const;

    void run(unsigned long frames, snd_seq_event_t* events, unsigned long count);

private:
    const DSSI_Descriptor& _descriptor;
    const LADSPA_Descriptor& _ladspa;
    unsigned long _rate;
    std::vector<Program> _programs;
    std::array<long, 128> _controllerPorts;
    std::vector<std::vector<float>> _outputs;
    std::vector<float> _controls;
    std::vector<float> _spareAudio;
    LADSPA_Handle _handle = nullptr;
};
