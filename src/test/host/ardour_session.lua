-- SPDX-License-Identifier: GPL-2.0-or-later
-- Drives headless Ardour (ardour7-lua) for ardour_test.sh.
--   ardour7-lua ardour_session.lua create SESSION_DIR URI EXPORT_DIR [PROGRAM [selector]]
--     a new session, a MIDI track with the LV2 instrument URI behind the test
--     feed; exports default.wav (no program change), then with PROGRAM
--     program.wav (bank 0, program PROGRAM at the start: from the feed, or
--     with "selector" as the Patch Selector picks it, which the track keeps
--     and, Restore Patch being on, sends again when the session loads); saves.
--   ardour7-lua ardour_session.lua create SESSION_DIR URI EXPORT_DIR -1 preset LABEL
--     likewise, program.wav after the preset labelled LABEL is applied, as a
--     preset menu applies it.
--   ardour7-lua ardour_session.lua reopen SESSION_DIR URI EXPORT_DIR [NAME [save]]
--     loads the saved session and exports NAME.wav (reopened.wav), with no
--     program change of the feed's; with "save", saves the session again.
-- Any failure raises an error, which makes ardour7-lua exit non-zero.

local mode, dir, uri, export_dir = arg[1], arg[2], arg[3], arg[4]
local NAME = "realhost"
local TRACK = "synth"
local FEED = "Tobrelund Test Feed"
local PROGRAM_PARAM = 0  -- the feed's first control

-- The stock preset "WAV @ session-rate" (16-bit WAV, no normalisation).
local WAV_PRESET = "75969a1c-3133-4694-864b-a1fa50e43348"
local SECONDS = 3

local function check (condition, message)
	if not condition then error (message, 2) end
	return condition
end

-- Waits up to `seconds` for a condition that another thread makes true.
local function wait_until (seconds, condition, message)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + seconds * 1e6
	while not condition () do
		check (ARDOUR.LuaAPI.monotonic_time () < deadline, message)
		sleep (0.05)
	end
end

local function plugins (route)
	local names, i = {}, 0
	while true do
		local p = route:nth_plugin (i)
		if p:isnil () then return names end
		names[#names + 1] = p:name ()
		i = i + 1
	end
end

local function feed_of (route)
	local i = 0
	while true do
		local p = route:nth_plugin (i)
		check (not p:isnil (), "the track has no " .. FEED)
		if p:name () == FEED then return p end
		i = i + 1
	end
end

-- The track's output reaches the master bus through the auto-connect thread.
local function wait_connected (route)
	local master = Session:master_out ():input ():nth (0):name ()
	wait_until (20, function () return route:output ():nth (0):connected_to (master) end,
		"the track's output never reached the master bus")
end

local function export (name)
	local e = Session:simple_export ()
	e:set_name (name)
	e:set_folder (export_dir)
	e:set_range (0, SECONDS * Session:nominal_sample_rate ())
	check (e:set_preset (WAV_PRESET), "no export preset " .. WAV_PRESET)
	check (e:check_outputs (), "nothing to export")
	check (e:run_export (), "the export of " .. name .. " failed")
	check (ARDOUR.LuaAPI.file_test (export_dir .. "/" .. name .. ".wav", ARDOUR.LuaAPI.FileTest.Exists),
		"the export wrote no " .. name .. ".wav")
	print ("exported " .. name .. ".wav")
end

local function instrument_of (route)
	local instrument = route:the_instrument ()
	check (not instrument:isnil (), "the track has no instrument; its processors: " .. table.concat (plugins (route), ", "))
	print ("instrument: " .. instrument:name () .. "; processors: " .. table.concat (plugins (route), ", "))
end

-- What Ardour's Patch Selector does on a MIDI track: the track's bank and
-- program controls, which send the messages at once and are saved with the
-- track (Restore Patch, which Lua cannot read, is on for a new track).
local function pick (track, program)
	local function control (kind, id)
		local c = track:to_automatable ():automation_control (Evoral.Parameter (kind, 0, id), true)
		check (not c:isnil (), "the track has no control for the Patch Selector")
		return c
	end
	-- Made while the track is not processed: Ardour 7.3 adds a control to the
	-- track's set unguarded against its process thread.
	track:set_active (false, nil)
	local msb = control (ARDOUR.AutomationType.MidiCCAutomation, 0)
	local lsb = control (ARDOUR.AutomationType.MidiCCAutomation, 32)
	local pgm = control (ARDOUR.AutomationType.MidiPgmChangeAutomation, 0)
	track:set_active (true, nil)
	msb:set_value (0, PBD.GroupControlDisposition.NoGroup)
	lsb:set_value (0, PBD.GroupControlDisposition.NoGroup)
	pgm:set_value (program, PBD.GroupControlDisposition.NoGroup)
	msb, lsb, pgm = nil, nil, nil
	sleep (0.5)  -- the process thread sends them in its next cycle
end

-- What a preset menu does: the instrument's presets as Ardour lists them
-- (each printed as "preset: LABEL"), the one labelled label applied.
local function load_preset (track, label)
	local plugin = track:the_instrument ():to_insert ():plugin (0)
	for preset in plugin:get_info ():get_presets (false):iter () do
		print ("preset: " .. preset.label .. " <" .. preset.uri .. ">")
	end
	local chosen = plugin:preset_by_label (label)
	check (chosen, "Ardour lists no preset " .. label)
	check (plugin:load_preset (chosen), "Ardour cannot load the preset " .. label)
	plugin, chosen = nil, nil
	sleep (0.5)
end

if mode == "create" then
	local program, how = tonumber (arg[5] or "-1"), arg[6] or "feed"
	check (create_session (dir, NAME, 44100), "cannot create the session in " .. dir)
	local info = ARDOUR.LuaAPI.new_plugin_info (uri, ARDOUR.PluginType.LV2)
	check (not info:isnil (), "Ardour finds no LV2 plug-in " .. uri)
	-- Not strict I/O: with it, Ardour 7.3 resizes the track's outputs for the
	-- instrument while its process thread runs, and under load registers the
	-- same port twice ("Port already exists") and fails or corrupts its heap.
	local strict_io = false
	local tracks = Session:new_midi_track (
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		strict_io, info, nil, nil, 1, TRACK, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	check (tracks:size () == 1, "no MIDI track")
	local track = tracks:front ()
	instrument_of (track)
	local feed = ARDOUR.LuaAPI.new_luaproc (Session, FEED)
	check (not feed:isnil (), "Ardour finds no Lua processor " .. FEED)
	check (track:add_processor_by_index (feed, 0, nil, true) == 0, "cannot put the feed before the instrument")
	wait_connected (track)

	ARDOUR.LuaAPI.set_processor_param (feed, PROGRAM_PARAM, -1)
	export ("default")
	if how == "preset" then
		load_preset (track, arg[7])
		export ("program")
	elseif program >= 0 and how == "selector" then
		pick (track, program)
		export ("program")
	elseif program >= 0 then
		ARDOUR.LuaAPI.set_processor_param (feed, PROGRAM_PARAM, program)
		export ("program")
		-- The reopened session must not send it again: what plays then is what the plug-in's state restored.
		ARDOUR.LuaAPI.set_processor_param (feed, PROGRAM_PARAM, -1)
	end
	check (Session:save_state ("", false, false, false, false, false) == 0, "cannot save the session")
	track, tracks, feed, info = nil, nil, nil, nil
elseif mode == "reopen" then
	check (load_session (dir, NAME), "cannot load the session in " .. dir)
	local track = Session:route_by_name (TRACK)
	check (not track:isnil (), "the reopened session has no track " .. TRACK)
	instrument_of (track)
	check (ARDOUR.LuaAPI.get_processor_param (feed_of (track), PROGRAM_PARAM, true) == -1, "the feed would send a program")
	wait_connected (track)
	export (arg[5] or "reopened")
	if arg[6] == "save" then
		check (Session:save_state ("", false, false, false, false, false) == 0, "cannot save the session")
	end
	track = nil
else
	error ("usage: ardour_session.lua create|reopen SESSION_DIR URI EXPORT_DIR [PROGRAM [selector] | NAME [save]]")
end
-- Ardour 7.3's luasession crashes at exit while Lua still holds a track: none is held when the session closes.
collectgarbage ()
close_session ()
