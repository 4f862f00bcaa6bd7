-- Headless Ardour session with no display: QUORVANE on a mono track with
-- Strict I/O, as a Vocal with a known Offset Gain. Once the plug-in is in,
-- the driving script takes away the X server that owns display 0; the
-- session must go on, bounce through the plug-in with the right gain, close
-- and quit normally. Arguments come in through the environment.

local H = dofile (os.getenv ("QVN_ARDOUR_SCRIPTS") .. "/headless_session.lua")
local fail = H.fail

local uid = os.getenv ("QVN_PLUGIN_UID")
local dir = os.getenv ("QVN_SESSION_DIR")
local sync = os.getenv ("QVN_SYNC_DIR")
local rate = 48000
local len = rate
local from = rate // 10
local vocalDb = 4.8

-- Unbuffered, so that the driver's log shows how far a run got.
io.stdout:setvbuf ("no")

local function touch (name)
	local f = io.open (sync .. "/" .. name, "w")
	if f == nil then fail ("cannot write " .. name) end
	f:close ()
end

local function exists (name)
	local f = io.open (sync .. "/" .. name, "r")
	if f == nil then return false end
	f:close ()
	return true
end

H.create (dir, "qvn-display", rate, 256)

local source, gen, noise = H.noise_region (1, len)
if gen:remove_processor (noise, nil, true) ~= 0 then fail ("generator not removed") end

local track = Session:new_audio_track (1, 2, nil, 1, "Vocal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
track:to_track ():playlist ():add_region (source, Temporal.timepos_t (0), 1, false, 0, 0, false)
track:set_strict_io (true)

local p = ARDOUR.LuaAPI.new_plugin (Session, uid, ARDOUR.PluginType.VST3, "")
if p:isnil () then fail ("QUORVANE not found (" .. uid .. ")") end
if track:add_processor_by_index (p, 0, nil, true) ~= 0 then fail ("insert failed") end
-- Vocal, Offset A (normalised over -12..+12 dB).
if not ARDOUR.LuaAPI.set_processor_param (p, 0, 1.0) then fail ("role not set") end
if not ARDOUR.LuaAPI.set_processor_param (p, 2, (vocalDb + 12) / 24) then fail ("offset A not set") end

-- The plug-in is loaded and its threads run: the driver stops the X server now
-- and says when it has gone.
touch ("loaded")
local polls = 0
while not exists ("gone") do
	ARDOUR.LuaAPI.usleep (50000)
	polls = polls + 1
	if polls > 2400 then fail ("the X server was not stopped") end
end
print ("X server gone")
-- A connection to the dead server is found broken within milliseconds by a
-- thread that watches it: this leaves ample time for that to end the process.
ARDOUR.LuaAPI.usleep (1000000)

local out = track:to_track ():bounce_range (0, len, ARDOUR.InterThreadInfo (), p, true, "out")
if out:isnil () then fail ("bounce through the plug-in failed") end

local ref, got = H.samples (source, len, 0), H.samples (out, len, 0)
local eIn, eOut = 0, 0
for n = from + 1, len do
	eIn = eIn + ref[n] * ref[n]
	eOut = eOut + got[n] * got[n]
end
local db = 10 * math.log (eOut / eIn, 10)
print (string.format ("bounced gain %.4f dB (expected %.1f)", db, vocalDb))
if math.abs (db - vocalDb) > 0.05 then fail ("wrong gain") end

close_session ()
print ("PASS")
quit ()
