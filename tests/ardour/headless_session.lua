-- What the headless Ardour scripts share, loaded with dofile from the folder
-- in QVN_ARDOUR_SCRIPTS: the way a script fails, a new session on the Dummy
-- backend, and a region of noise to play through the plug-in.

local M = {}

function M.fail (msg)
	print ("FAIL: " .. msg)
	os.exit (1)
end

-- The Dummy backend at `rate` in cycles of `cycle` samples, and a new
-- session `name` in `dir`.
function M.create (dir, name, rate, cycle)
	AudioEngine:set_backend ("None (Dummy)", "", "")
	AudioEngine:set_sample_rate (rate)
	AudioEngine:set_buffer_size (cycle)
	if AudioEngine:start (false) ~= 0 then M.fail ("audio engine did not start") end
	if create_session (dir, name, rate) == nil then M.fail ("session not created") end
end

-- `len` samples of noise on each of `channels` channels, bounced from a
-- generator on a track of its own into a region without fades. Returns the
-- region, the generator's track and the generator.
function M.noise_region (channels, len)
	local gen = Session:new_audio_track (channels, channels, nil, 1, "Source", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local noise = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
	if noise:isnil () then M.fail ("noise generator missing") end
	gen:add_processor_by_index (noise, 0, nil, true)
	local source = gen:bounce_range (0, len, ARDOUR.InterThreadInfo (), noise, true, "noise")
	if source:isnil () then M.fail ("source bounce failed") end
	local sar = source:to_audioregion ()
	sar:set_fade_in_active (false)
	sar:set_fade_out_active (false)
	return source, gen, noise
end

-- The first `len` samples of channel `chan` of a region.
function M.samples (region, len, chan)
	local shm = ARDOUR.DSP.DspShm (len)
	shm:allocate (len)
	local buf = shm:to_float (0)
	local got = region:to_audioregion ():to_readable ():read (buf, 0, len, chan)
	if got ~= len then M.fail ("short read: " .. tostring (got)) end
	return buf:array ()
end

return M
