// The Python module nebcsv: recordings into numpy arrays and pandas
// DataFrames. The decoding runs in C++ on the engine's threads with the
// interpreter's lock released; each column's values land in one array that
// numpy takes over without a copy (no Python object per value).
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "columns.h"
#include "reader.h"

namespace {

// ------------------------------------------------------------ errors

PyObject* input_error_type = nullptr;  // nebcsv.InputError, made once at import

// Leaves the Python error set and returns without throwing, so a caller either throws
// error_already_set itself, as with_failures does, or returns to pybind11, as the exception
// translator does. It needs the interpreter's lock.
void raise_failure(const ReadFailure& f) {
  std::string message = f.file.empty() ? f.reason : f.file + ": " + f.reason;
  PyObject* type = nullptr;
  // The errno picks the type. With 0 no system call failed and type stays null, which leads to
  // InputError below; a nonzero code other than these three ends as a plain OSError.
  if (f.error == ENOENT) type = PyExc_FileNotFoundError;
  if (f.error == EACCES || f.error == EPERM) type = PyExc_PermissionError;
  if (type == nullptr && f.error != 0) type = PyExc_OSError;
  if (type != nullptr) {
    // Called with three arguments, OSError fills errno, strerror and filename, so the file goes in
    // as an argument of its own and not inside the text.
    py::object e = py::reinterpret_borrow<py::object>(type)(f.error, f.reason, f.file);
    PyErr_SetObject(type, e.ptr());
    return;
  }
  // The joined text is what str() shows; the parts are also set as attributes, so a caller can
  // tell the file from the reason without parsing the message.
  py::object e = py::reinterpret_borrow<py::object>(input_error_type)(message);
  e.attr("file") = f.file;
  e.attr("reason") = f.reason;
  PyErr_SetObject(input_error_type, e.ptr());
}

// ------------------------------------------------------------ arguments

std::vector<std::string> strings_of(const py::object& o) {
  // A lone str counts as one entry, so 'ADC*' gives a vector holding just that text; other
  // sequences are converted entry by entry.
  if (py::isinstance<py::str>(o)) return {o.cast<std::string>()};
  return o.cast<std::vector<std::string>>();
}

// Gives the four parts in the order func, inst, chan, param, from text or from a sequence of four
// integers. Anything that does not yield four parts throws before the key is used.
std::array<int32_t, 4> key_of(const py::handle& k) {
  std::array<int32_t, 4> key{};
  if (py::isinstance<py::str>(k)) {
    // "F.I.C.P" or "F,I,C,P"
    std::string text = k.cast<std::string>();
    for (char& ch : text)
      if (ch == ',' || ch == '_' || ch == '/') ch = '.';
    if (sscanf(text.c_str(), "%d.%d.%d.%d", &key[0], &key[1], &key[2], &key[3]) != 4)
      throw py::value_error("a key is (Func, Inst, Chan, Param) or 'F.I.C.P', not '" + k.cast<std::string>() +
                            "'");
    return key;
  }
  auto parts = k.cast<std::vector<int32_t>>();
  // The count is checked before the copy, since key has room for exactly four parts and a shorter
  // list would leave zeros that look like a real key.
  if (parts.size() != 4) throw py::value_error("a key has four parts: (Func, Inst, Chan, Param)");
  for (size_t i = 0; i < 4; ++i) key[i] = parts[i];
  return key;
}

// os.fsdecode takes str, bytes and os.PathLike objects alike, so pathlib paths work wherever a
// file is expected, and it raises TypeError for other types.
std::string path_of(const py::object& o) {
  return py::module_::import("os").attr("fsdecode")(o).cast<std::string>();
}

// start= and stop= as --from and --to take them: a frame number, a time
// text, or a datetime, numpy.datetime64, timedelta or number of seconds.
std::string cut_text(const py::object& value) {
  // None has to be caught here: _cut_text has no branch for it and would raise TypeError.
  if (value.is_none()) return std::string();
  return py::module_::import("nebcsv").attr("_cut_text")(value).cast<std::string>();
}

// What the caller gets: arrays or a DataFrame, masked or not, Text as str or bytes.
Delivery delivery_of(bool dataframe, bool status, bool mask_invalid, const std::string& text) {
  // Masks are made from the status arrays: _mask looks up NAME_status for each column, and
  // frame_columns hands the status block on only when masking. Without statuses there is nothing
  // to derive a mask from.
  if (mask_invalid && !status) throw py::value_error("mask_invalid=True needs status=True");
  if (text != "str" && text != "bytes") throw py::value_error("text must be 'str' or 'bytes', not '" + text + "'");
  Delivery d;
  d.dataframe = dataframe;
  d.mask = mask_invalid;
  d.text_bytes = text == "bytes";
  return d;
}

// Turns the Python arguments into plain C++ values while the interpreter's lock is held, because
// the worker thread that later reads the request's results must not touch Python objects. The
// thread count and the chunk limits are left to the callers.
ReadRequest request_of(const py::object& select, const py::object& names, const py::object& keys,
                       const py::object& pick, const py::object& start, const py::object& stop,
                       uint32_t every, bool changes, bool status, const Delivery& d) {
  ReadRequest q;
  // Counts the arguments that are not None, so an empty list counts as given: names=[] together
  // with pick='ADC*' makes 2 and is refused. A count of 0 passes and leaves the selection fields
  // as they were.
  int given = int(!select.is_none()) + int(!names.is_none()) + int(!keys.is_none()) + int(!pick.is_none());
  if (given > 1) throw py::value_error("give one of select=, names=, keys= and pick=");
  if (!select.is_none()) q.select = path_of(select);
  // The flag records that the argument was given, apart from how many entries it holds, so
  // names=[] stays distinct from names=None. The pick and keys flags work the same way.
  if (!names.is_none()) q.has_names = true, q.names = strings_of(names);
  if (!pick.is_none()) q.has_pick = true, q.pick = strings_of(pick);
  if (!keys.is_none()) {
    q.has_keys = true;
    for (const py::handle& k : keys) q.keys.push_back(key_of(k));
  }
  q.start = cut_text(start);
  q.stop = cut_text(stop);
  q.every = every;
  q.changes = changes;
  q.status = status;
  // A DataFrame's str are made from the bytes.
  q.text_ucs4 = !d.text_bytes && !d.dataframe;
  // d is captured by value because the request carries this function beyond the call, when the
  // reference parameter may no longer be valid. It gives the engine the cost of a chunk in the
  // form the caller asked for, conversion included.
  q.peak = [d](const ArrayReading& a) { return chunk_peak(a, d); };
  return q;
}

// ------------------------------------------------------------ the recording

Recording& open_one(Recording& rec) {
  // Returns its argument so that a binding can check and use the recording in one expression.
  // Methods that need the recording's files call this first; the plain facts do not, and stay
  // readable after close().
  if (rec.closed) throw py::value_error("the recording " + rec.path + " is closed");
  return rec;
}

// Wraps calls into the engine, turning its two expected exception types into Python errors. Other
// exceptions pass through unchanged, among them the error_already_set that run_interruptible
// throws on Ctrl-C. The handlers create Python objects, so the lock must be held again by the time
// an exception reaches them.
template <typename F>
auto with_failures(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const ReadError& e) {
    raise_failure(e.failure);
    // The constructor of error_already_set takes over the pending Python error, so raise_failure
    // has to set it first.
    throw py::error_already_set();
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// The warnings of an opening or a reading, as Python warnings.
void issue_warnings(Recording& rec) {
  if (rec.warnings.empty()) return;
  py::object warn = py::module_::import("warnings").attr("warn");
  // The set `warned` outlives the list: a text goes to Python the first time it is seen on this
  // recording, and later readings that produce the same text stay quiet.
  for (const std::string& w : rec.warnings)
    if (rec.warned.insert(w).second) warn(w, py::reinterpret_borrow<py::object>(PyExc_UserWarning), 2);
  rec.warnings.clear();
}

// Runs `work` on a thread of its own while this one, with the interpreter's
// lock, looks for signals every tenth of a second: Ctrl-C sets `stop`
// (the engine ends after the frame at hand) and raises KeyboardInterrupt.
template <typename F>
void run_interruptible(volatile std::sig_atomic_t& stop, std::condition_variable* wake, std::mutex* wake_lock,
                       F work) {
  // The worker reaches these locals by reference, so no path may leave this function before the
  // join below. That is why a signal is noted in a flag and thrown only at the end.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr error;
  // The worker never takes the interpreter's lock, so `work` must not create, copy or release
  // Python objects.
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      // An exception that escaped the thread would end the process through std::terminate; it is
      // stored here and rethrown on the calling thread after the join.
      error = std::current_exception();
    }
    // done changes under the mutex, so the notification cannot fall between the waiter's test of
    // done and its going to sleep.
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    changed.notify_all();
  });
  bool interrupted = false;
  // The loop ends in one of two ways: a signal handler raised, or the work is finished and a last
  // signal check found nothing. A handler that returns normally leaves the loop running.
  for (bool finished = false; !interrupted;) {
    if (!finished) {
      // The order of these two declarations matters. They are destroyed in reverse, so the mutex
      // is given up before the interpreter's lock is taken back, and this thread never waits for
      // that lock while holding the mutex the worker needs to report its end.
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> hold(lock);
      // Returns the value of the predicate: true once the worker is done, false when 100 ms passed
      // without that. A spurious wake-up goes back to waiting.
      finished = changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; });
    }
    // A signal that came while the work ran is taken here, also when the
    // work is done.
    if (PyErr_CheckSignals() != 0) {
      // The Python error stays pending in this thread's state while the lock is released.
      // Releasing it keeps other Python threads running if wake_lock is held for a while.
      py::gil_scoped_release unlocked;
      if (wake_lock != nullptr) {
        std::lock_guard<std::mutex> hold(*wake_lock);
        // Setting the flag under the waiters' own mutex means a thread that has just tested it
        // cannot go to sleep and miss the notification that follows.
        stop = 1;
        wake->notify_all();
      } else {
        // Without a condition to wake, setting the flag is the whole request to stop.
        stop = 1;
      }
      interrupted = true;
    } else if (finished) {
      break;
    }
  }
  {
    py::gil_scoped_release unlocked;
    // Waits until the work has really ended, also after an interrupt, because the worker still
    // writes to the caller's variables and to the locals above. After the join these can be read
    // without a lock.
    worker.join();
  }
  // An interrupt takes precedence: if the work failed as well, its stored exception is dropped and
  // the pending signal error is the one thrown.
  if (interrupted) throw py::error_already_set();
  if (error) std::rethrow_exception(error);
}

// Python helpers: masking and the DataFrame, where numpy and pandas do it.
const char HELPERS[] = R"(
def _cut_text(value):
    import datetime
    import numbers
    import numpy
    if isinstance(value, bool):
        raise TypeError("start and stop take a frame number, a time or a datetime, not a bool")
    if isinstance(value, (numbers.Integral, numpy.integer)):
        return str(int(value))
    if isinstance(value, str):
        return value
    if isinstance(value, numpy.datetime64):
        return numpy.datetime_as_string(value.astype("M8[us]"), unit="us")
    if isinstance(value, datetime.datetime):
        return value.replace(tzinfo=None).isoformat(timespec="microseconds")
    if isinstance(value, numpy.timedelta64):
        value = value.astype("m8[us]").astype(object)
    if isinstance(value, datetime.timedelta):
        us = value // datetime.timedelta(microseconds=1)
        sign, us = ("-", -us) if us < 0 else ("", us)
        return "%s%d.%06ds" % (sign, us // 1000000, us % 1000000)
    if isinstance(value, (numbers.Real, numpy.floating)):
        return _cut_text(datetime.timedelta(seconds=float(value)))
    raise TypeError("start and stop take a frame number, a time text, a datetime or seconds, not %r" % (value,))

def _mask(arrays, columns):
    import numpy
    out = dict(arrays)
    for name in columns:
        values = arrays[name]
        bad = arrays[name + "_status"] != 0
        if values.ndim == 2:
            bad = numpy.repeat(bad[:, None], values.shape[1], axis=1)
        out[name] = numpy.ma.masked_array(values, mask=bad)
    return out

def _frame(columns, attrs):
    import pandas
    df = pandas.DataFrame(columns, copy=False)
    columns.clear()
    df.attrs.update(attrs)
    return df
)";

// Joins a recording with the steps of one reading. The steps run in a fixed order: start() opens
// the reading, whole() or PyChunks::next() fills a chunk, and deliver() turns that chunk into
// Python objects. Warnings collect in rec on the way and are issued between steps, when the
// interpreter's lock is held.
struct PyRecording {
  Recording rec;

  // Starts a reading; its opening's warnings are issued.
  std::unique_ptr<Reading> start(const ReadRequest& q) {
    // A Reading contains a mutex and a condition variable and so cannot be moved; it is made on
    // the heap and only its pointer changes hands.
    auto reading = std::make_unique<Reading>();
    try {
      with_failures([&] {
        start_reading(*reading, rec, q);
        return 0;
      });
    } catch (py::error_already_set&) {
      issue_warnings(rec);  // the warnings before the refusal
      // Rethrows the refusal itself, so the caller sees the warnings and then the error that ended
      // the start.
      throw;
    }
    issue_warnings(rec);
    return reading;
  }

  // The whole reading, with the warnings of its frames.
  std::unique_ptr<ArrayChunk> whole(Reading& reading) {
    std::unique_ptr<ArrayChunk> chunk;
    with_failures([&] {
      // The worker fills `chunk` by reference, which is sound because run_interruptible joins it
      // before returning or throwing. No condition is passed, so an interrupt only sets the stop
      // flag.
      run_interruptible(reading.arrays.stop, nullptr, nullptr, [&] { chunk = read_all(reading); });
      return 0;
    });
    // Reached only after a complete reading; a failure or an interrupt leaves through the
    // exception above, and the warnings gathered so far stay in rec for the next call that issues
    // them.
    issue_warnings(rec);
    return chunk;
  }

  // read() and to_dataframe(): the whole reading.
  py::object read(const py::object& select, const py::object& names, const py::object& keys,
                  const py::object& pick, const py::object& start_at, const py::object& stop_at, uint32_t every,
                  bool changes, bool status, uint32_t threads, const Delivery& d) {
    // Checked before the arguments are converted, so a closed recording is reported as such
    // whatever else was passed.
    open_one(rec);
    ReadRequest q = request_of(select, names, keys, pick, start_at, stop_at, every, changes, status, d);
    q.threads = threads;
    std::unique_ptr<Reading> reading = start(q);
    std::unique_ptr<ArrayChunk> chunk = whole(*reading);
    // deliver() looks at the attributes only for a DataFrame, so for arrays they are not built and
    // None takes their place.
    return deliver(*reading, *chunk, d, d.dataframe ? py::object(attrs(*reading)) : py::none());
  }

  // A chunk as arrays (masked with mask_invalid) or as a DataFrame.
  static py::object deliver(const Reading& r, ArrayChunk& chunk, const Delivery& d, const py::object& attrs) {
    // A chunk can be delivered once: making the arrays moves its blocks into capsules or frees
    // them, and leaves null pointers behind. It is static because PyChunks delivers its chunks
    // through it too, without a PyRecording at hand.
    py::module_ nebcsv = py::module_::import("nebcsv");
    if (d.dataframe) {
      py::dict columns = frame_columns(r, chunk, d);
      // _frame builds the DataFrame with copy=False and then empties this dict, so the columns are
      // not kept alive by a second owner.
      return nebcsv.attr("_frame")(columns, attrs);
    }
    py::dict arrays = arrays_of(r, chunk);
    if (!d.mask) return arrays;
    // Lists just the value columns, so _mask leaves frame, time and the status arrays as plain
    // arrays. Each listed name has its NAME_status beside it, since delivery_of refuses masking
    // without statuses.
    py::list names;
    for (const ArrayColumn& c : r.arrays.columns) names.append(c.name);
    return nebcsv.attr("_mask")(arrays, names);
  }

  // Four dicts keyed by column name, plus the recording's path. They describe the selection and
  // not its rows, so one result serves all chunks of a reading.
  py::dict attrs(const Reading& r) const {
    py::dict units, descriptions, keys, types;
    for (const ArrayColumn& c : r.arrays.columns) {
      units[py::str(c.name)] = c.unit;
      descriptions[py::str(c.name)] = c.description;
      keys[py::str(c.name)] = py::make_tuple(c.engine.func, c.engine.inst, c.engine.chan, c.engine.param);
      types[py::str(c.name)] = param_type_name(c.engine.type);
    }
    py::dict a;
    a["units"] = units;
    a["descriptions"] = descriptions;
    a["keys"] = keys;
    a["types"] = types;
    a["recording"] = rec.path;
    return a;
  }
};

// A chunked reading: an iterator of dicts of arrays.
struct PyChunks {
  // Null once the reading has ended, by its last chunk, by an error or by close(). The shared
  // pointer also keeps PyChunks movable, which returning it by value from iter_chunks needs.
  std::shared_ptr<Reading> reading;
  // Not owned: it points into the PyRecording that made this object, and keep_alive<0, 1> on
  // iter_chunks keeps that one alive as long as the iterator.
  Recording* rec = nullptr;
  Delivery delivery;
  // Set only when chunks become DataFrames; deliver() does not look at it otherwise. _frame copies
  // just the outer dict, so the frames of one reading share the inner dicts.
  py::object attrs;

  // Produces one chunk per call. The iterator stays exhausted after its end: further calls find no
  // reading and raise StopIteration again.
  py::object next() {
    if (!reading) throw py::stop_iteration();
    std::unique_ptr<ArrayChunk> chunk;
    Reading& r = *reading;
    try {
      with_failures([&] {
        // The reading's own condition and mutex are passed, so Ctrl-C also wakes threads that wait
        // on them and would not look at the stop flag by themselves.
        run_interruptible(r.arrays.stop, &r.arrays.changed, &r.arrays.lock, [&] { chunk = next_chunk(r); });
        return 0;
      });
    } catch (...) {
      // A failed or interrupted reading is not resumed. It is closed here, before the error goes
      // on, so a later call raises StopIteration instead of continuing from a half-finished state.
      close();
      throw;
    }
    // A null chunk marks the end. Warnings that arose while chunks were decoded are issued by this
    // branch and not after each chunk, so a loop left early does not get them from here.
    if (!chunk) {
      close();
      if (rec != nullptr) issue_warnings(*rec);
      throw py::stop_iteration();
    }
    return PyRecording::deliver(*reading, *chunk, delivery, attrs);
  }

  // May be called repeatedly, and runs from `with`, from next() and from Python; after the first
  // call the pointer is null and nothing happens.
  void close() {
    if (!reading) return;
    // Ending the reading and destroying it both happen without the interpreter's lock, so other
    // Python threads go on meanwhile and no Python object may be touched in this scope.
    py::gil_scoped_release unlocked;
    end_reading(*reading);
    reading.reset();
  }
};

// Walks each parameter type's table in turn and makes one dict per readable row, all with the same
// keys. A field that the row's type does not have is None, so it cannot be mistaken for a stored
// 0.
py::object registry_rows(const Recording& rec, bool dataframe) {
  const Pdd& pdd = rec.base->pdd;
  py::list rows;
  py::object none = py::none();
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    uint32_t count = pdd_param_rows(pdd, t.code);
    for (uint32_t i = 0; i < count; ++i) {
      ParamRow p;
      // A row that cannot be read is left out, so the list may be shorter than the tables' counts.
      // The "row" entry comes from the row itself and not from the position in the list.
      if (!pdd_param_row(pdd, t.code, i, p)) continue;
      // Each of the two packed words holds two parts of the key, which are taken apart here for
      // the columns and for the dictionary lookup below.
      int32_t f = key_func(p.func_inst), n = key_inst(p.func_inst), c = key_chan(p.chan_param),
              q = key_param(p.chan_param);
      py::dict row;
      row["type"] = t.name;
      row["type_code"] = t.code;
      row["func"] = f;
      row["inst"] = n;
      row["chan"] = c;
      row["param"] = q;
      row["row"] = p.row;
      row["buffer"] = p.buffer;
      // The buffer number comes from the image and may lie outside the buffer table: with a count
      // of 8, numbers 0 to 7 are looked up and 8 gives None as rate group. The number itself is
      // reported either way.
      bool has_buffer = p.buffer < pdd.tables.table[TABLE_BUFFERS].count;
      row["rate_group"] =
          has_buffer ? py::object(py::int_(pdd_buffer_info(pdd, int32_t(p.buffer)).rate_group)) : none;
      row["byte_offset"] = p.byte_offset;
      row["mask"] = t.w_mask != NO_WORD ? py::object(py::int_(p.mask)) : none;
      row["shift"] = t.w_shift != NO_WORD ? py::object(py::int_(p.shift)) : none;
      row["scale"] = t.w_scale != NO_WORD ? py::object(py::float_(p.scale)) : none;
      // The bias of a float parameter is kept in a field of its own, so the type decides which
      // member is read and whether Python gets a float or an int.
      if (t.code == PARAM_FLOAT)
        row["bias"] = py::float_(p.float_bias);
      else
        row["bias"] = t.w_bias != NO_WORD ? py::object(py::int_(p.int_bias)) : none;
      row["length"] = t.w_length != NO_WORD ? py::object(py::int_(p.length)) : none;
      row["encoding"] = t.w_encoding != NO_WORD ? py::object(py::int_(p.encoding)) : none;
      row["status_param"] = t.w_status_param != NO_WORD ? py::object(py::int_(p.status_param)) : none;
      // The pointer is null both when no dictionary was loaded and when it lacks this key; the
      // three texts below are then None and the row is still listed.
      const DictEntry* d = rec.base->has_dict ? dict_find_key(rec.base->dict, f, n, c, q) : nullptr;
      row["name"] = d != nullptr ? py::object(py::str(d->name)) : none;
      row["unit"] = d != nullptr ? py::object(py::str(d->unit)) : none;
      row["description"] = d != nullptr ? py::object(py::str(d->description)) : none;
      rows.append(row);
    }
  }
  if (!dataframe) return rows;
  return py::module_::import("pandas").attr("DataFrame")(rows);
}

// Day 7, 04:05 and 6.5 seconds give "007:04:05:06.500000". The width 9 of the seconds counts two
// digits, the point and six decimals, which keeps the leading zero.
py::object irig_text(const IrigTime& t) {
  char text[64];
  snprintf(text, sizeof text, "%03d:%02d:%02d:%09.6f", int(t.day), int(t.hours), int(t.minutes), t.seconds);
  return py::str(text);
}

// Turns the tallies into plain Python objects. With no frames counted, the first and last numbers
// and times are None, since 0 would read as a real frame number.
py::dict health_dict(const Recording& rec, const RecordingHealth& h) {
  const FrameTally& t = h.tally;
  py::dict d;
  d["frames"] = t.frames;
  d["first_frame"] = t.frames > 0 ? py::object(py::int_(t.first_frame)) : py::none();
  d["last_frame"] = t.frames > 0 ? py::object(py::int_(t.last_frame)) : py::none();
  d["first_time"] = t.frames > 0 ? irig_text(t.first_time) : py::none();
  d["last_time"] = t.frames > 0 ? irig_text(t.last_time) : py::none();
  d["gaps"] = t.gaps;
  d["missing"] = t.missing;
  d["backward"] = t.backward;
  d["circular"] = rec.facts.circular;
  py::list jumps;
  for (const FrameJump& j : t.jumps) {
    py::dict jump;
    jump["kind"] = j.backward ? "backward" : "gap";
    jump["from"] = j.from;
    jump["to"] = j.to;
    // Segment numbers start at first_segment, so the index is the distance from it: with a first
    // segment of 1, segment 3 is names[2]. A number below the first wraps around to a huge
    // unsigned value, fails the range test and is reported as a number, like one past the end.
    uint32_t k = j.segment - rec.base->set.first_segment;
    jump["segment"] = k < rec.facts.segments.size() ? py::object(py::str(rec.facts.segments[k]))
                                                    : py::object(py::int_(j.segment));
    jump["offset"] = j.offset;
    jumps.append(jump);
  }
  d["jumps"] = jumps;
  py::list buffers;
  uint64_t checks = 0, mismatches = 0, stale = 0;
  for (size_t i = 0; i < h.report.buffers.size(); ++i) {
    const BufferCounts& b = h.report.buffers[i];
    py::dict row;
    row["buffer"] = i;
    // The list of rate groups may be shorter than the list of counts, so the index is tested and a
    // buffer without an entry gets None.
    row["rate_group"] =
        i < h.buffer_rate_groups.size() ? py::object(py::int_(h.buffer_rate_groups[i])) : py::none();
    row["checks"] = b.checks;
    row["checksum_mismatches"] = b.checksum_mismatches;
    row["stale_words"] = b.stale_words;
    buffers.append(row);
    // The totals are summed from the same rows that go into "buffers", so the two agree.
    checks += b.checks, mismatches += b.checksum_mismatches, stale += b.stale_words;
  }
  d["buffers"] = buffers;
  d["checks"] = checks;
  d["checksum_mismatches"] = mismatches;
  d["stale_words"] = stale;
  return d;
}

// No constructor is bound, so Python gets these objects from iter_chunks alone. __exit__ returns
// None, which lets an exception from the `with` body go on after the reading is closed.
void bind_chunks(py::module_& m) {
  py::class_<PyChunks>(m, "Chunks", "Chunks of a recording, each a dict of arrays (or a DataFrame)")
      .def("__iter__", [](PyChunks& c) -> PyChunks& { return c; })
      .def("__next__", &PyChunks::next)
      .def("close", &PyChunks::close, "Ends the reading before its last chunk")
      .def("__enter__", [](PyChunks& c) -> PyChunks& { return c; })
      .def("__exit__", [](PyChunks& c, py::args) { c.close(); });

}

// The readings of a recording: read(), to_dataframe() and iter_chunks().
py::class_<PyRecording> bind_readings(py::module_& m) {
  // The class object is returned so that bind_facts can add the remaining members to it. It has no
  // constructor for Python either; open() makes the instances.
  return py::class_<PyRecording>(m, "Recording", "An opened recording with its registry")
      .def(
          "read",
          [](PyRecording& r, const py::object& select, const py::object& names, const py::object& keys,
             const py::object& pick, const py::object& start, const py::object& stop, uint32_t every,
             bool changes, bool status, bool mask_invalid, uint32_t threads, const std::string& text) {
            Delivery d = delivery_of(false, status, mask_invalid, text);
            return r.read(select, names, keys, pick, start, stop, every, changes, status, threads, d);
          },
          py::arg("select") = py::none(), py::arg("names") = py::none(), py::arg("keys") = py::none(),
          py::arg("pick") = py::none(), py::arg("start") = py::none(), py::arg("stop") = py::none(),
          py::arg("every") = 1, py::arg("changes") = false, py::arg("status") = true,
          py::arg("mask_invalid") = false, py::arg("threads") = 0, py::arg("text") = "str",
          "The selected parameters as a dict of numpy arrays: frame, time, one array per parameter and,\n"
          "with status=True, NAME_status (uint8). select=FILE (a selection file), names=[...] or\n"
          "pick='ADC*' (from the dictionary) or keys=[(func, inst, chan, param), ...]; none of them:\n"
          "every parameter of the registry. start and stop (both kept) take what --from and --to take:\n"
          "a frame number, an IRIG time text ('123:14:05:10', '14:05:10.5'), an ISO datetime text, a\n"
          "datetime or numpy.datetime64, or seconds since the first frame (a float, a timedelta or\n"
          "'12.5s'); every=N keeps every Nth frame of them, changes=True only the rows whose values or\n"
          "statuses differ from the row before. mask_invalid=True gives masked arrays where the status\n"
          "is not 0. Text values are str (numpy U<length>, the bytes as Latin-1, trailing NULs left\n"
          "out); text='bytes' keeps them as fixed bytes (S<length>).")
      .def(
          "to_dataframe",
          [](PyRecording& r, const py::object& select, const py::object& names, const py::object& keys,
             const py::object& pick, const py::object& start, const py::object& stop, uint32_t every,
             bool changes, bool status, bool mask_invalid, uint32_t threads, const std::string& text) {
            Delivery d = delivery_of(true, status, mask_invalid, text);
            return r.read(select, names, keys, pick, start, stop, every, changes, status, threads, d);
          },
          py::arg("select") = py::none(), py::arg("names") = py::none(), py::arg("keys") = py::none(),
          py::arg("pick") = py::none(), py::arg("start") = py::none(), py::arg("stop") = py::none(),
          py::arg("every") = 1, py::arg("changes") = false, py::arg("status") = true,
          py::arg("mask_invalid") = false, py::arg("threads") = 0, py::arg("text") = "str",
          "read() as a pandas DataFrame (Text, Binary and longer Bitfields as object columns of str or\n"
          "bytes; with mask_invalid=True masked numbers are NaN and masked objects None); attrs holds\n"
          "the columns' units, descriptions, keys and types")
      .def(
          "iter_chunks",
          [](PyRecording& r, const py::object& select, const py::object& names, const py::object& keys,
             const py::object& pick, const py::object& start, const py::object& stop, uint32_t every,
             bool changes, bool status, bool mask_invalid, const py::object& rows, const py::object& max_bytes,
             bool dataframe, uint32_t threads, const std::string& text) {
            open_one(r.rec);
            Delivery d = delivery_of(dataframe, status, mask_invalid, text);
            ReadRequest q = request_of(select, names, keys, pick, start, stop, every, changes, status, d);
            q.threads = threads;
            // 0 stands for "not given" in the request, so an explicit 0 from the caller would be
            // taken for no limit; the two checks below refuse it instead.
            q.rows = rows.is_none() ? 0 : rows.cast<uint64_t>();
            q.max_bytes = max_bytes.is_none() ? 0 : max_bytes.cast<uint64_t>();
            if (!rows.is_none() && q.rows == 0) throw py::value_error("rows must be at least 1");
            if (!max_bytes.is_none() && q.max_bytes == 0)
              throw py::value_error("max_bytes must be at least 1");
            // 64u << 20 is 67,108,864 bytes. The default applies when both limits are missing:
            // rows=1000 alone leaves max_bytes at 0, and both may be given together.
            if (rows.is_none() && max_bytes.is_none()) q.max_bytes = 64u << 20;
            PyChunks chunks;
            // The reading is started here and not at the first next(), so a refused selection or
            // cut raises from iter_chunks itself.
            chunks.reading = r.start(q);
            chunks.rec = &r.rec;
            chunks.delivery = d;
            if (dataframe) chunks.attrs = r.attrs(*chunks.reading);
            return chunks;
          },
          py::arg("select") = py::none(), py::arg("names") = py::none(), py::arg("keys") = py::none(),
          py::arg("pick") = py::none(), py::arg("start") = py::none(), py::arg("stop") = py::none(),
          py::arg("every") = 1, py::arg("changes") = false, py::arg("status") = true,
          py::arg("mask_invalid") = false, py::arg("rows") = py::none(), py::arg("max_bytes") = py::none(),
          py::arg("dataframe") = false, py::arg("threads") = 0, py::arg("text") = "str", py::keep_alive<0, 1>(),
          "read() in chunks of at most `rows` rows, or small enough that two chunks (the one the caller\n"
          "holds and the next one, filled and made into arrays or a DataFrame) take at most `max_bytes`\n"
          "bytes (64 MiB when neither is given). Each chunk is decoded on the engine's threads without the\n"
          "interpreter's lock, with the decoder's state carried over, so the chunks together are one\n"
          "read().");
}

// What a recording is and holds: its registry's rows, its health, its facts.
void bind_facts(py::class_<PyRecording>& recording) {
  recording
      .def(
          "parameters",
          [](PyRecording& r, bool dataframe) { return registry_rows(open_one(r.rec), dataframe); },
          py::arg("dataframe") = false,
          "The registry's parameter rows (names, units and descriptions from the dictionary), as a list of\n"
          "dicts or a DataFrame")
      .def(
          "health",
          [](PyRecording& r) {
            open_one(r.rec);
            RecordingHealth h;
            // There is no Reading to hold a stop flag here, so a local one serves. It outlives the
            // worker, because run_interruptible joins before it returns or throws.
            volatile std::sig_atomic_t stop = 0;
            with_failures([&] {
              run_interruptible(stop, nullptr, nullptr, [&] { recording_health(r.rec, h, &stop); });
              return 0;
            });
            issue_warnings(r.rec);
            return health_dict(r.rec, h);
          },
          "What the recording's frames and buffer checks show: frames, first and last frame and time, gaps,\n"
          "missing frames, backward jumps (with segment and offset), and per buffer its checks,\n"
          "checksum mismatches and stale sequence words")
      .def_property_readonly("path", [](PyRecording& r) { return r.rec.path; })
      .def_property_readonly("circular", [](PyRecording& r) { return r.rec.facts.circular; })
      .def_property_readonly("frame_count", [](PyRecording& r) { return r.rec.facts.frames; })
      .def_property_readonly("segments", [](PyRecording& r) { return r.rec.facts.segments; })
      .def_property_readonly("year",
                             [](PyRecording& r) -> py::object {
                               // A year of 0 means that none is known and becomes None.
                               return r.rec.facts.year != 0 ? py::object(py::int_(r.rec.facts.year))
                                                            : py::none();
                             })
      .def_property_readonly(
          "first_frame",
          [](PyRecording& r) -> py::object {
            // The ends may be unknown even for an opened recording; the value is None then, as it
            // is for last_frame and span.
            return r.rec.facts.ends_known ? py::object(py::int_(r.rec.facts.ends.first_number)) : py::none();
          })
      .def_property_readonly(
          "last_frame",
          [](PyRecording& r) -> py::object {
            return r.rec.facts.ends_known ? py::object(py::int_(r.rec.facts.ends.last_number)) : py::none();
          })
      .def_property_readonly(
          "span",
          [](PyRecording& r) -> py::object {
            const RecordingFacts& f = r.rec.facts;
            if (!f.ends_known) return py::none();
            return py::make_tuple(irig_text(f.ends.first_time), irig_text(f.ends.last_time));
          },
          "The IRIG times (DDD:hh:mm:ss.ffffff) of the first and the last frame")
      .def("close",
           [](PyRecording& r) {
             // Both pointers are tested because either may be null. The facts in r.rec are left
             // alone, so path, frame_count and the other properties still answer, while reads,
             // parameters() and health() are refused through open_one.
             if (r.rec.base && r.rec.base->source) close_recording(*r.rec.base->source);
             r.rec.closed = true;
           })
      .def("__enter__", [](PyRecording& r) -> PyRecording& { return r; })
      .def("__exit__",
           [](PyRecording& r, py::args) {
             if (r.rec.base && r.rec.base->source) close_recording(*r.rec.base->source);
             r.rec.closed = true;
           })
      .def("__repr__", [](PyRecording& r) {
        return "<nebcsv.Recording " + r.rec.path + ": " + std::to_string(r.rec.facts.frames) + " frames, " +
               std::to_string(r.rec.facts.segments.size()) + " segments" + (r.rec.closed ? ", closed>" : ">");
      });

}

void bind_open(py::module_& m) {
  m.def(
      "open",
      [](const py::object& recording, const py::object& registry, const std::string& ring,
         const py::object& dictionary) {
        // Made on the heap and handed to Python by its pointer, so its address stays the same; a
        // Chunks object keeps a pointer to the rec inside it.
        auto r = std::make_unique<PyRecording>();
        std::string path = path_of(recording), reg = path_of(registry);
        std::string dict;
        // Three cases: None looks for a file beside the recording and goes on without one if it is
        // not there, False leaves `dict` unset, and anything else is taken as a path. True lands
        // in the last case, where os.fsdecode raises TypeError.
        if (dictionary.is_none()) {
          // The dictionary a dataset keeps beside its recording.
          py::object os_path = py::module_::import("os.path");
          py::object beside = os_path.attr("join")(os_path.attr("dirname")(path), "dictionary.csv");
          if (os_path.attr("isfile")(beside).cast<bool>()) dict = beside.cast<std::string>();
        } else if (!(py::isinstance<py::bool_>(dictionary) && !dictionary.cast<bool>())) {
          dict = path_of(dictionary);
        }
        // The paths are C++ strings by now, so the opening can run without the interpreter's lock.
        // The release sits inside the lambda on purpose: unwinding takes the lock back before
        // with_failures builds the Python error.
        with_failures([&] {
          py::gil_scoped_release unlocked;
          open_recording_object(r->rec, path, reg, ring, dict);
          return 0;
        });
        issue_warnings(r->rec);
        return r;
      },
      py::arg("recording"), py::arg("registry") = "DATASET", py::arg("ring") = "auto",
      py::arg("dictionary") = py::none(),
      "Opens a recording by its segment file (REC.01) with its registry: a registry file, or DATASET\n"
      "for the one embedded in the first segment. ring is 'auto', 'linear' or 'circular'; dictionary\n"
      "a parameter dictionary CSV that names the parameters (None: the dictionary.csv beside the\n"
      "recording, when there is one; False: none).");
}

}  // namespace

PYBIND11_MODULE(nebcsv, m) {
  m.doc() = "Recordings of avionics bus traffic into numpy arrays and pandas DataFrames";
  // Static, so that the type lives as long as the module's code, which uses the bare pointer
  // stored on the next line. As its base is ValueError, `except ValueError` catches it too.
  static py::exception<ReadError> input_error(m, "InputError", PyExc_ValueError);
  input_error_type = input_error.ptr();
  input_error.doc() =
      "A registry, recording, selection or dictionary that cannot be used; .file and .reason say which and "
      "why.";
  // Covers a ReadError that leaves a bound function without passing through with_failures. Other
  // exceptions are rethrown from the lambda, which tells pybind11 to try its next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ReadError& e) {
      raise_failure(e.failure);
    }
  });
  // Running the helpers in the module's own dict makes them attributes of nebcsv, where cut_text
  // and deliver look them up, and lets _cut_text find itself when it calls itself for a number of
  // seconds.
  py::exec(HELPERS, m.attr("__dict__"));
  // numpy is imported with the module, not in the middle of a reading.
  py::module_::import("numpy");
  // Chunks is registered before the methods that return it, since pybind11 writes the signatures
  // in their help texts when they are defined and needs the Python name by then. bind_open follows
  // Recording for the same reason.
  bind_chunks(m);
  py::class_<PyRecording> recording = bind_readings(m);
  bind_facts(recording);
  bind_open(m);
}
