#pragma once
// A DSSI library opened as hosts open it, and one running instance of a plug-in in it.

#include <dssi.h>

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

    unsigned channels() const { return unsigned(_outputs.size()); }
    const float* output(unsigned channel) const { return _outputs[channel].data(); }
    bool canSelectProgram() const { return _descriptor.select_program; }
    void selectProgram(unsigned long bank, unsigned long program);
    void run(unsigned long frames, snd_seq_event_t* events, unsigned long count);

private:
    const DSSI_Descriptor& _descriptor;
    const LADSPA_Descriptor& _ladspa;
    std::vector<std::vector<float>> _outputs;
    std::vector<float> _controls;
    std::vector<float> _spareAudio;
    LADSPA_Handle _handle = nullptr;
};
