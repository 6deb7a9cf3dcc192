-- SPDX-License-Identifier: GPL-2.0-or-later
ardour {
	["type"]    = "dsp",
	name        = "Tobrelund Test Feed",
	category    = "Utility",
	license     = "MIT",
	author      = "Tobrelund",
	description = [[Plays one note from the start of the timeline, after a bank select and a program change when Program is 0 or more; passes on the MIDI it receives.]]
}

-- Placed before the instrument on a MIDI track, so that an export, which rolls
-- the transport faster than real time, plays the same events at the same
-- samples on every run.

NOTE_ON_AT = 0.25  -- seconds into the timeline
NOTE_OFF_AT = 2.25

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Program", min = -1, max = 127, default = -1, integer = true },
		{ ["type"] = "input", name = "Note", min = 0, max = 127, default = 69, integer = true },
	}
end

function dsp_run (_, _, n_samples)
	local out = 1
	local function send (time, data)
		midiout[out] = { time = time, data = data }
		out = out + 1
	end
	-- What reaches the track passes on (what the track sends of its own, the
	-- Patch Selector's messages among it), before the feed's at the same time.
	local passed = 0
	for _, event in ipairs (midiin) do
		send (event.time, event.data)
		passed = passed + 1
	end
	if not Session:transport_rolling () then return end

	local ctrl = CtrlPorts:array ()
	local program = math.floor (ctrl[1])
	local note = math.floor (ctrl[2])
	local rate = Session:nominal_sample_rate ()
	local first = Session:transport_sample ()
	local function at (sample, data)
		-- event times count from 1 within the cycle
		if sample >= first and sample < first + n_samples then send (sample - first + 1, data) end
	end
	if program >= 0 then
		at (0, { 0xb0, 0, 0 })   -- bank select MSB
		at (0, { 0xb0, 32, 0 })  -- bank select LSB
		at (0, { 0xc0, program })
	end
	at (math.floor (NOTE_ON_AT * rate), { 0x90, note, 100 })
	at (math.floor (NOTE_OFF_AT * rate), { 0x80, note, 64 })
	if passed > 0 and out > passed + 1 then
		-- in time order, the passed ones first at a tie
		local events = {}
		for i = 1, out - 1 do events[i] = { i = i, e = midiout[i] } end
		table.sort (events, function (a, b)
			if a.e.time ~= b.e.time then return a.e.time < b.e.time end
			return a.i < b.i
		end)
		for i = 1, out - 1 do midiout[i] = events[i].e end
	end
end
