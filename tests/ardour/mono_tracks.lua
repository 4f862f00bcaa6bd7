-- Headless Ardour session: QUORVANE on mono tracks, with Ardour's Strict I/O
-- on (the default of new tracks) and off, before and after the fader, as a
-- Vocal with a known Offset Gain and as an Inst, and on stereo tracks with
-- Strict I/O for comparison. Each case bounces one second of noise through
-- the plug-in: every output channel must be the input times the section
-- gain. Arguments come in through the environment.

local uid = os.getenv ("QVN_PLUGIN_UID")
local dir = os.getenv ("QVN_SESSION_DIR")
local rate = 48000
local len = rate
-- The first 100 ms are left out of the comparison: they hold the region's
-- start and the plug-in's first gain ramp.
local from = rate // 10
local vocalDb = 4.8
local failures = 0

local function fail (msg)
	print ("FAIL: " .. msg)
	os.exit (1)
end

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate (rate)
AudioEngine:set_buffer_size (256)
if AudioEngine:start (false) ~= 0 then fail ("audio engine did not start") end

if create_session (dir, "qvn-mono", rate) == nil then fail ("session not created") end

-- One second of noise on each channel, bounced from a generator.
local function noiseSource (channels)
	local gen = Session:new_audio_track (channels, channels, nil, 1, "Source" .. channels, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local noise = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
	if noise:isnil () then fail ("noise generator missing") end
	gen:add_processor_by_index (noise, 0, nil, true)
	local source = gen:bounce_range (0, len, ARDOUR.InterThreadInfo (), noise, true, "noise" .. channels)
	if source:isnil () then fail ("source bounce failed") end
	local sar = source:to_audioregion ()
	sar:set_fade_in_active (false)
	sar:set_fade_out_active (false)
	if gen:remove_processor (noise, nil, true) ~= 0 then fail ("generator not removed") end
	return source
end

local function samples (region, chan)
	local shm = ARDOUR.DSP.DspShm (len)
	shm:allocate (len)
	local buf = shm:to_float (0)
	local got = region:to_audioregion ():to_readable ():read (buf, 0, len, chan)
	if got ~= len then fail ("short read: " .. tostring (got)) end
	return buf:array ()
end

local sources = { [1] = noiseSource (1), [2] = noiseSource (2) }
local refs = { [1] = { samples (sources[1], 0) }, [2] = { samples (sources[2], 0), samples (sources[2], 1) } }

-- channels of the track, Strict I/O, after the fader, role (normalised:
-- 0.5 Inst, 1.0 Vocal), the gain the output must show.
local cases = {
	{ 1, true,  false, 1.0, vocalDb },
	{ 1, true,  true,  1.0, vocalDb },
	{ 1, true,  false, 0.5, 0 },
	{ 1, true,  true,  0.5, 0 },
	{ 1, false, false, 1.0, vocalDb },
	{ 1, false, true,  1.0, vocalDb },
	{ 1, false, false, 0.5, 0 },
	{ 1, false, true,  0.5, 0 },
	{ 2, true,  false, 1.0, vocalDb },
	{ 2, true,  true,  0.5, 0 },
}

for k, c in ipairs (cases) do
	local channels, strict, post, role, gainDb = c[1], c[2], c[3], c[4], c[5]
	local what = string.format ("%s track, Strict I/O %s, %s-fader, %s", channels == 1 and "mono" or "stereo",
	                            strict and "on" or "off", post and "post" or "pre", role == 1.0 and "Vocal" or "Inst")

	-- A mono track as Ardour makes it: one input, two outputs after the panner.
	local track = Session:new_audio_track (channels, 2, nil, 1, "T" .. k, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	track:to_track ():playlist ():add_region (sources[channels], Temporal.timepos_t (0), 1, false, 0, 0, false)
	track:set_strict_io (strict)

	local p = ARDOUR.LuaAPI.new_plugin (Session, uid, ARDOUR.PluginType.VST3, "")
	if p:isnil () then fail ("QUORVANE not found (" .. uid .. ")") end
	-- Index 0 is the first place the user sees, before the fader; 1 is after it.
	if track:add_processor_by_index (p, post and 1 or 0, nil, true) ~= 0 then fail ("insert failed: " .. what) end
	local fader = -1
	for i = 0, 20 do
		local proc = track:nth_processor (i)
		if proc:isnil () then break end
		if proc:display_name () == "Fader" then fader = i end
		if proc:display_name () == "QUORVANE" and ((fader >= 0) ~= post) then fail ("plug-in on the wrong side of the fader: " .. what) end
	end
	-- Role, and Offset A (normalised over -12..+12 dB) for the Vocal.
	if not ARDOUR.LuaAPI.set_processor_param (p, 0, role) then fail ("role not set") end
	if not ARDOUR.LuaAPI.set_processor_param (p, 2, (vocalDb + 12) / 24) then fail ("offset A not set") end

	local out = track:to_track ():bounce_range (0, len, ARDOUR.InterThreadInfo (), p, true, "out" .. k)
	if out:isnil () then fail ("bounce through the plug-in failed: " .. what) end
	local outChannels = out:to_audioregion ():n_channels ()
	local expectChannels = (strict and channels == 1) and 1 or 2
	if outChannels ~= expectChannels then fail (what .. ": " .. outChannels .. " channels bounced") end

	local g = 10 ^ (gainDb / 20)
	for ch = 0, outChannels - 1 do
		local ref = refs[channels][math.min (ch, channels - 1) + 1]
		local got = samples (out, ch)
		local eIn, eOut, worst = 0, 0, 0
		for n = from + 1, len do
			eIn = eIn + ref[n] * ref[n]
			eOut = eOut + got[n] * got[n]
			worst = math.max (worst, math.abs (got[n] - ref[n] * g))
		end
		local db = eOut > 0 and 10 * math.log (eOut / eIn, 10) or -math.huge
		local ok = math.abs (db - gainDb) <= 0.05 and worst <= 1e-4
		print (string.format ("%s: channel %d gain %.4f dB (expected %.1f), max difference %g: %s", what, ch, db, gainDb, worst, ok and "ok" or "WRONG"))
		if not ok then failures = failures + 1 end
	end

	-- One Inst at a time: the plug-in goes before the next case.
	if track:remove_processor (p, nil, true) ~= 0 then fail ("plug-in not removed: " .. what) end
end

if failures > 0 then fail (failures .. " channels wrong") end
print ("PASS")
close_session ()
quit ()
