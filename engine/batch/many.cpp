// A whole batch on all cores: files are loaded, transformed and encoded side
// by side, and placed strictly in their order, so that every outcome is the
// one of running them one after another.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/pool.h"
#include "batch/imgbatch.h"
#include "batch/names.h"

namespace imgbatch {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The sources that an earlier file of the batch may write over or move to the
// Trash before their turn: one after another, such a source is read only
// after that. Compared by file name alone, ignoring case (so that two ways of
// writing one folder cannot hide a match), and with every numbered variant of
// the planned name. A source whose output has no extension is also read in
// turn: its saver's format then depends on the final, possibly numbered, name.
std::vector<bool> ReadInTurn(const std::vector<std::string>& srcs, const Plan& plan, int firstSeq) {
  std::unordered_set<std::string> written, numbered, trashed;
  std::vector<bool> inTurn(srcs.size());
  for (size_t k = 0; k < srcs.size(); ++k) {
    const std::string name = Lower(FileName(srcs[k]));
    bool hit = written.count(name) > 0 || trashed.count(name) > 0 || WantedExt(plan, srcs[k]).empty();
    for (size_t at = name.find(" ("); !hit && at != std::string::npos; at = name.find(" (", at + 1))
      hit = numbered.count(name.substr(0, at)) > 0;
    inTurn[k] = hit;
    bool overwrite = false, skip = false;
    const int seq = firstSeq + static_cast<int>(k);
    const std::string planned = Lower(FileName(PlanPath(srcs[k], plan, seq, {}, overwrite, skip)));
    written.insert(planned);
    const std::string ext = Lower(WantedExt(plan, srcs[k]));
    numbered.insert(ext.empty() ? planned : planned.substr(0, planned.size() - ext.size() - 1));
    if (plan.deleteOriginal) trashed.insert(name);
  }
  return inTurn;
}

// The inputs of one run, by file identity and by name ignoring case, and the
// results it has written so far: what a result may not replace.
class Inputs {
 public:
  explicit Inputs(const std::vector<std::string>& srcs) : srcs_(srcs), ids_(srcs.size()) {
    for (size_t k = 0; k < srcs.size(); ++k) {
      if (imgio::FileIdOf(srcs[k], ids_[k])) at_[Key(ids_[k])].push_back(k);
      byName_[Lower(FileName(srcs[k]))].push_back(k);
    }
  }

  // The hooks for file k: its own source is the one input it may replace.
  Hooks For(const Hooks& h, size_t k) const {
    Hooks out = h;
    out.ofRun = [this, k](const std::string& path) { return Of(path, k); };
    return out;
  }

  // A file of the run was written at path; results are placed one at a time.
  void Wrote(const std::string& path) {
    imgio::FileId id;
    if (!imgio::FileIdOf(path, id)) return;
    std::lock_guard<std::mutex> lock(m_);
    written_.insert(Key(id));
  }

 private:
  using IdKey = std::pair<uint64_t, uint64_t>;
  static IdKey Key(const imgio::FileId& id) { return {id.dev, id.ino}; }

  RunFile Of(const std::string& path, size_t k) const {
    imgio::FileId id;
    if (!imgio::FileIdOf(path, id)) return RunFile::None;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (written_.count(Key(id))) return RunFile::Result;
    }
    std::vector<size_t> hits;
    const auto at = at_.find(Key(id));
    if (at != at_.end()) hits = at->second;
    // One file under two spellings on a file system that folds case.
    const auto named = byName_.find(Lower(FileName(path)));
    if (named != byName_.end())
      for (const size_t j : named->second)
        if (imgio::CaseFoldedSame(path, srcs_[j])) hits.push_back(j);
    for (const size_t j : hits)
      if (j > k) return RunFile::LaterInput;
    // Over its own source is the in-place save that the saver guards.
    const bool own = ids_[k].known && Key(ids_[k]) == Key(id);
    for (const size_t j : hits)
      if (j < k && !own) return RunFile::EarlierInput;
    return RunFile::None;
  }

  const std::vector<std::string>& srcs_;
  std::vector<imgio::FileId> ids_;
  std::map<IdKey, std::vector<size_t>> at_;
  std::unordered_map<std::string, std::vector<size_t>> byName_;
  mutable std::mutex m_;
  std::set<IdKey> written_;
};

struct Slot {
  bool ready = false;  // made (or, read in turn, already run whole)
  bool ran = false;
  Made made;
  ItemResult result;
};

class Runner {
 public:
  Runner(const std::vector<std::string>& srcs, Inputs& inputs, const Plan& plan, int firstSeq,
         const Hooks& hooks, const Report& report, size_t window)
      : srcs_(srcs), inputs_(inputs), plan_(plan), first_(firstSeq), guarded_(Guarded(hooks)), report_(report),
        window_(window), inTurn_(ReadInTurn(srcs, plan, firstSeq)), slots_(srcs.size()) {}

  // Takes files in order until none is left; a worker holds at most one
  // decoded picture at a time.
  void Work() {
    for (;;) {
      size_t k = 0;
      {
        std::unique_lock<std::mutex> lock(m_);
        // Made files wait in memory for their turn; at most window of them.
        changed_.wait(lock, [&] { return pick_ >= srcs_.size() || pick_ < placed_ + window_; });
        if (pick_ >= srcs_.size()) return;
        k = pick_++;
        if (inTurn_[k]) changed_.wait(lock, [&] { return placed_ == k; });
      }
      Slot& s = slots_[k];
      const int seq = first_ + static_cast<int>(k);
      if (inTurn_[k]) s.ran = RunOne(srcs_[k], plan_, seq, inputs_.For(guarded_, k), s.result);
      else s.ran = PrepareOne(srcs_[k], plan_, seq, guarded_.exists, s.made, s.result);
      {
        std::lock_guard<std::mutex> lock(m_);
        s.ready = true;
        if (placing_) continue;  // the worker placing now takes this one too
        placing_ = true;
      }
      PlaceReady();
    }
  }

 private:
  // The caller's hooks, called one at a time from any worker: preparing
  // workers look at destinations while another places.
  Hooks Guarded(const Hooks& h) { return Hooks{Locked(h.exists), Locked(h.makeDir), Locked(h.trash), h.ofRun}; }

  // fn called under hooksMutex_; empty stays empty.
  template <typename Fn>
  Fn Locked(const Fn& fn) {
    if (!fn) return Fn();
    return [this, fn](auto&&... args) {
      std::lock_guard<std::mutex> hold(hooksMutex_);
      return fn(std::forward<decltype(args)>(args)...);
    };
  }

  // Places every file that is ready, in order, while this worker holds the
  // placing role; one worker at a time.
  void PlaceReady() {
    for (;;) {
      size_t k = 0;
      {
        std::lock_guard<std::mutex> lock(m_);
        if (placed_ >= srcs_.size() || !slots_[placed_].ready) {
          placing_ = false;
          return;
        }
        k = placed_;
      }
      Slot& s = slots_[k];
      const int seq = first_ + static_cast<int>(k);
      if (s.ran && !inTurn_[k]) s.ran = PlaceOne(srcs_[k], plan_, seq, inputs_.For(guarded_, k), s.made, s.result);
      if (s.ran && !s.result.skipped) inputs_.Wrote(s.result.dst);
      report_(k, s.ran, s.result);
      s = Slot();
      s.ready = true;
      {
        std::lock_guard<std::mutex> lock(m_);
        ++placed_;
      }
      changed_.notify_all();
    }
  }

  const std::vector<std::string>& srcs_;
  Inputs& inputs_;
  const Plan& plan_;
  const int first_;
  std::mutex hooksMutex_;
  const Hooks guarded_;
  const Report& report_;
  const size_t window_;
  const std::vector<bool> inTurn_;
  std::vector<Slot> slots_;
  std::mutex m_;
  std::condition_variable changed_;
  size_t pick_ = 0;    // next file to take
  size_t placed_ = 0;  // files placed and reported
  bool placing_ = false;
};

}  // namespace

void RunMany(const std::vector<std::string>& srcs, const Plan& plan, int firstSeq, const Hooks& hooks,
             const Report& report) {
  const size_t want = std::min<size_t>(srcs.size(), static_cast<size_t>(imgpool::Workers()));
  imgpool::Lease lease(static_cast<int>(want) - 1);
  Inputs inputs(srcs);
  if (lease.count() == 0) {
    for (size_t k = 0; k < srcs.size(); ++k) {
      ItemResult r;
      const bool ran = RunOne(srcs[k], plan, firstSeq + static_cast<int>(k), inputs.For(hooks, k), r);
      if (ran && !r.skipped) inputs.Wrote(r.dst);
      report(k, ran, r);
    }
    return;
  }
  Runner runner(srcs, inputs, plan, firstSeq, hooks, report, 2 * want);
  std::vector<std::thread> threads;
  threads.reserve(lease.count());
  for (int i = 0; i < lease.count(); ++i) {
    try {
      threads.emplace_back([&runner] { runner.Work(); });
    } catch (...) {
      break;  // fewer threads: the others still take every file
    }
  }
  runner.Work();
  for (std::thread& t : threads) t.join();
}

}  // namespace imgbatch
