#include "tk/interp.h"

#include <tk.h>

#include <deque>
#include <filesystem>
#include <mutex>

namespace oblenta::tk {

// Tcl 8.6 counts in int.
using Tcl_Size = int;

struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  bool alive = true;
  Tcl_ThreadId gui_thread{};
};

struct Interp::Trace {
  Interp* owner;
  std::string name;
  std::function<void()> fn;
};

namespace {

int post_event_proc(Tcl_Event* ev, int flags);
int drop_post_event(Tcl_Event* ev, ClientData);

// Tcl allocates and frees events as raw memory and runs no destructors, so the shared_ptr sits on
// the heap behind a plain pointer and post_event_proc deletes it by hand.
struct PostEvent {
  Tcl_Event header;  // first, as Tcl requires
  std::shared_ptr<void>* queue;
};

// Belongs to the Tcl command it was registered with; command_delete frees it when that command or
// the whole interpreter goes.
struct CommandData {
  Interp* owner;
  std::function<void(const std::vector<std::string>&)> fn;
};

std::once_flag g_find_executable;

// The installed program keeps Tcl's script library in lib\tcl8.6 beside it, where Tcl 8.6 does
// not look on its own (it tries lib\ above the program's folder). Without such a folder Tcl's
// own search stays as it is. Tk finds its library beside Tcl's. True when the library beside the
// program is used and no Tcl modules (lib\tcl8) stand beside it: then no package but Tcl's and
// Tk's own can be found.
bool use_library_beside_program(Tcl_Interp* interp) {
#ifdef _WIN32
  const char* exe = Tcl_GetNameOfExecutable();
  if (exe == nullptr || *exe == '\0') return false;
  const std::string_view utf8(exe);
  const std::filesystem::path dir =
      std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).parent_path() / "lib" /
      "tcl" TCL_VERSION;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "init.tcl", ec)) return false;
  const std::u8string text = dir.generic_u8string();
  Tcl_SetVar2Ex(interp, "tcl_library", nullptr,
                Tcl_NewStringObj(reinterpret_cast<const char*>(text.data()),
                                 static_cast<Tcl_Size>(text.size())),
                TCL_GLOBAL_ONLY);
  return !std::filesystem::exists(dir.parent_path() / "tcl8", ec);
#else
  (void)interp;
  return false;
#endif
}

// Tcl writes U+0000 as the two bytes C0 80, so that its strings never hold a NUL byte; given a
// raw NUL, Tcl and Tk cut the text wherever they treat it as a C string (row ids, for one).
Tcl_Obj* to_tcl(std::string_view s) {
  if (s.find('\0') == std::string_view::npos) {
    return Tcl_NewStringObj(s.data(), static_cast<Tcl_Size>(s.size()));
  }
  // The three bytes 'a', NUL, 'b' become the four bytes 61 C0 80 62. The new value has no
  // reference yet, so the caller must take one or hand it to a list.
  std::string t;
  t.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\0') {
      t += "\xC0\x80";
    } else {
      t += c;
    }
  }
  return Tcl_NewStringObj(t.data(), static_cast<Tcl_Size>(t.size()));
}

std::string from_tcl(Tcl_Obj* obj) {
  Tcl_Size len = 0;
  const char* s = Tcl_GetStringFromObj(obj, &len);
  const std::string_view v(s, static_cast<size_t>(len));
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Only the full pair C0 80 turns into a NUL; a C0 at the very end or before another byte is
    // copied unchanged.
    if (v[i] == '\xC0' && i + 1 < v.size() && v[i + 1] == '\x80') {
      out += '\0';
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Holds a list of words as Tcl objects for one evaluation.
class Words {
 public:
  template <typename It>
  Words(It first, It last) {
    for (; first != last; ++first) {
      Tcl_Obj* o = to_tcl(std::string_view(*first));
      // Tcl_EvalObjv expects its words to stay referenced while it runs. Copying is disabled
      // because two holders would each drop the same reference.
      Tcl_IncrRefCount(o);
      objs_.push_back(o);
    }
  }
  ~Words() {
    for (Tcl_Obj* o : objs_) Tcl_DecrRefCount(o);
  }
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  int size() const { return static_cast<int>(objs_.size()); }
  Tcl_Obj* const* data() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj*> objs_;
};

std::string result_text(Tcl_Interp* interp) {
  return from_tcl(Tcl_GetObjResult(interp));
}

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* data = static_cast<CommandData*>(cd);
  std::vector<std::string> args;
  args.reserve(objc > 0 ? static_cast<size_t>(objc - 1) : 0);
  // Starts at 1 because objv[0] is the command's own name.
  for (int i = 1; i < objc; ++i) args.push_back(from_tcl(objv[i]));
  try {
    // fn may delete its own command, which frees data during this call, so data must not be
    // touched afterwards.
    data->fn(args);
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown error", -1));
  }
  return TCL_ERROR;
}

void command_delete(ClientData cd) {
  delete static_cast<CommandData*>(cd);
}

char* trace_proc(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
  auto* trace = static_cast<Interp::Trace*>(cd);
  if (flags & TCL_INTERP_DESTROYED) return nullptr;
  try {
    trace->fn();
  } catch (...) {
    // A watch never fails the write that triggered it.
  }
  return nullptr;
}

}  // namespace

Interp::Interp(const std::string& class_name) : posts_(std::make_shared<PostQueue>()) {
  std::call_once(g_find_executable, [] { Tcl_FindExecutable(nullptr); });
  interp_ = Tcl_CreateInterp();
  const bool only_own_packages = use_library_beside_program(interp_);
  if (Tcl_Init(interp_) != TCL_OK) {
    const std::string msg = result_text(interp_);
    Tcl_DeleteInterp(interp_);
    throw TclError(msg);
  }
  Tcl_SetVar2(interp_, "argv0", nullptr, class_name.c_str(), TCL_GLOBAL_ONLY);
  // Tk's start asks for msgcat, which only the Tcl modules hold: without them the search goes
  // through every folder of the package path, sources the package indexes it finds there (some
  // outside the program's folder) and fails, 40 ms under Wine. Left out, Tk takes its own
  // stand-in at once, as it does after the search.
  std::string package_search;
  if (only_own_packages) {
    package_search = call({"package", "unknown"});
    call({"package", "unknown", ""});
  }
  const bool tk_started = Tk_Init(interp_) == TCL_OK;
  const std::string tk_error = tk_started ? std::string() : result_text(interp_);
  if (only_own_packages) call({"package", "unknown", package_search});
  if (!tk_started) {
    Tcl_DeleteInterp(interp_);
    throw TclError(tk_error);
  }
  posts_->gui_thread = Tcl_GetCurrentThread();
  // No other X client may run code in this program. Windows Tk has no send.
  Tcl_CmdInfo send_info;
  if (Tcl_GetCommandInfo(interp_, "send", &send_info) != 0) call({"rename", "send", ""});
  // Errors of event-loop callbacks are collected instead of Tk's error dialog.
  const std::string handler = command_args([this](const std::vector<std::string>& args) {
    const std::string text = args.empty() ? std::string() : args.front();
    background_errors_.push_back(text);
    ++background_error_count_;
    if (background_errors_.size() > kKeptErrors) background_errors_.pop_front();
    if (on_background_error_) on_background_error_(text);
  });
  call({"interp", "bgerror", "", handler});
}

Interp::~Interp() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(posts_->mutex);
    posts_->alive = false;
    dropped.swap(posts_->calls);
  }
  // The events already queued for them would otherwise keep the queue for ever.
  Tcl_DeleteEvents(drop_post_event, nullptr);
  dropped.clear();
  if (interp_ != nullptr && !Tcl_InterpDeleted(interp_)) {
    for (auto& t : traces_) {
      Tcl_UntraceVar2(interp_, t->name.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY,
                      trace_proc, t.get());
    }
    Tcl_DeleteInterp(interp_);
  }
}

std::string Interp::call(std::initializer_list<std::string_view> words) {
  Words w(words.begin(), words.end());
  // Evaluates at global level, so a call made from inside a callback does not depend on the Tcl
  // procedure that happens to be running.
  if (Tcl_EvalObjv(interp_, w.size(), w.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw TclError(result_text(interp_));
  }
  return result_text(interp_);
}

Obj::Obj(std::string_view text) : obj_(to_tcl(text)) {
  Tcl_IncrRefCount(obj_);
}

Obj Obj::share(Tcl_Obj* obj) {
  Obj o;
  o.obj_ = obj;
  if (obj != nullptr) Tcl_IncrRefCount(obj);
  return o;
}

Obj Obj::list(std::initializer_list<std::string_view> items) {
  std::vector<Tcl_Obj*> elems;
  elems.reserve(items.size());
  for (std::string_view item : items) elems.push_back(to_tcl(item));
  // The elements come in without references and the list takes its own on each, so freeing the
  // list frees them too.
  return share(Tcl_NewListObj(static_cast<Tcl_Size>(elems.size()), elems.data()));
}

Obj Obj::list_of(const std::vector<Tcl_Obj*>& items) {
  return share(Tcl_NewListObj(static_cast<Tcl_Size>(items.size()), items.data()));
}

std::string Obj::text() const {
  return obj_ == nullptr ? std::string() : from_tcl(obj_);
}

Obj Interp::call_objs(std::initializer_list<Tcl_Obj*> words) {
  if (Tcl_EvalObjv(interp_, static_cast<Tcl_Size>(words.size()), std::data(words),
                   TCL_EVAL_GLOBAL) != TCL_OK) {
    throw TclError(result_text(interp_));
  }
  // The interpreter's result is replaced by the next command; the reference taken here keeps this
  // value alive beyond that.
  return Obj::share(Tcl_GetObjResult(interp_));
}

std::string Interp::call(const std::vector<std::string>& words) {
  Words w(words.begin(), words.end());
  if (Tcl_EvalObjv(interp_, w.size(), w.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw TclError(result_text(interp_));
  }
  return result_text(interp_);
}

namespace {

std::vector<std::string> split_result(Tcl_Interp* interp) {
  Tcl_Size n = 0;
  Tcl_Obj** elems = nullptr;
  // Reads whatever result the interpreter holds now, so it must directly follow the call that
  // produced it. The elements belong to that result and are copied out. Text that is not a valid
  // list, such as one with an unmatched brace, throws.
  if (Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &n, &elems) != TCL_OK) {
    throw TclError(result_text(interp));
  }
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (Tcl_Size i = 0; i < n; ++i) out.push_back(from_tcl(elems[i]));
  return out;
}

}  // namespace

std::vector<std::string> Interp::call_list(std::initializer_list<std::string_view> words) {
  call(words);
  return split_result(interp_);
}

std::vector<std::string> Interp::call_list(const std::vector<std::string>& words) {
  call(words);
  return split_result(interp_);
}

std::string Interp::unique_name(std::string_view prefix) {
  // With prefix "cmd" the first name is ::oblenta_cmd1. Commands and variables share the counter,
  // so a number is not handed out twice, and the leading colons put the name in the global
  // namespace.
  return "::oblenta_" + std::string(prefix) + std::to_string(++counter_);
}

std::string Interp::command(std::function<void()> fn) {
  return command_args([fn = std::move(fn)](const std::vector<std::string>&) { fn(); });
}

std::string Interp::command_args(std::function<void(const std::vector<std::string>&)> fn) {
  const std::string name = unique_name("cmd");
  auto* data = new CommandData{this, std::move(fn)};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, data, command_delete);
  return name;
}

void Interp::delete_command(const std::string& name) {
  Tcl_DeleteCommand(interp_, name.c_str());
}

std::string Interp::after(int ms, std::function<void()> fn) {
  return schedule(std::to_string(ms), std::move(fn));
}

std::string Interp::after_idle(std::function<void()> fn) {
  return schedule("idle", std::move(fn));
}

std::string Interp::schedule(const std::string& when, std::function<void()> fn) {
  // The callable has to know its command's name, which exists only once command has returned. Both
  // sides share this string, and it is filled in before the event loop can run the timer.
  auto name = std::make_shared<std::string>();
  *name = command([this, name, fn = std::move(fn)]() mutable {
    // Keep the callable alive while it runs, then drop the one-shot command.
    auto keep = std::move(fn);
    // Deleting the command destroys this lambda with its captures, including name and fn. Both are
    // therefore moved or copied to locals first, and after the deletion only locals are used.
    const std::string self = *name;
    delete_command(self);
    keep();
  });
  return call({"after", when, *name});
}

void Interp::after_cancel(const std::string& id) {
  // "after info" gives {script type}; the script is the one-shot command's name.
  std::vector<std::string> info;
  try {
    // Asked before cancelling, because a cancelled id is no longer known to Tcl. Without the name,
    // the one-shot command and its callable would stay registered until the interpreter goes.
    info = call_list({"after", "info", id});
  } catch (const TclError&) {
    return;  // already ran or cancelled
  }
  call({"after", "cancel", id});
  if (!info.empty()) delete_command(info.front());
}

namespace {

int post_event_proc(Tcl_Event* ev, int flags) {
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;  // not inside "update idletasks"
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  auto holder = std::static_pointer_cast<PostQueue>(*pe->queue);
  delete pe->queue;
  pe->queue = nullptr;
  std::function<void()> fn;
  {
    std::lock_guard lock(holder->mutex);
    if (!holder->alive || holder->calls.empty()) return 1;
    fn = std::move(holder->calls.front());
    holder->calls.pop_front();
  }
  try {
    fn();
  } catch (...) {
    // Posted handlers catch their own failures; nothing escapes into Tcl.
  }
  return 1;
}

// Frees a queued post event that will never run, as the interpreter goes.
int drop_post_event(Tcl_Event* ev, ClientData) {
  if (ev->proc != post_event_proc) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  delete pe->queue;
  pe->queue = nullptr;
  return 1;
}

}  // namespace

bool Poster::post(std::function<void()> fn) const {
  if (!queue_) return false;
  // Queued under the lock: once the interpreter has said it is gone, no event reaches its thread.
  std::lock_guard lock(queue_->mutex);
  if (!queue_->alive) return false;
  queue_->calls.push_back(std::move(fn));
  auto* ev = static_cast<PostEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostEvent))));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->queue = new std::shared_ptr<void>(queue_);
  Tcl_ThreadQueueEvent(queue_->gui_thread, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(queue_->gui_thread);
  return true;
}

void Interp::post(std::function<void()> fn) {
  poster().post(std::move(fn));
}

std::string Interp::new_var(std::string_view prefix, const std::string& initial) {
  const std::string name = unique_name(prefix);
  set_var(name, initial);
  return name;
}

void Interp::set_var(const std::string& name, const std::string& value) {
  Tcl_Obj* v = to_tcl(value);
  // Held across the write so that the value is released properly whether the write succeeds or
  // fails.
  Tcl_IncrRefCount(v);
  Tcl_Obj* r =
      Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, v, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(v);
  if (r == nullptr) throw TclError(result_text(interp_));
}

std::string Interp::get_var(const std::string& name) {
  Tcl_Obj* r = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (r == nullptr) throw TclError(result_text(interp_));
  return from_tcl(r);
}

void Interp::trace_write(const std::string& name, std::function<void()> fn) {
  // Tcl keeps the raw pointer, so each Trace has its own allocation and stays put when the vector
  // grows. If registration fails, it is freed here and never enters traces_.
  auto t = std::make_unique<Trace>(Trace{this, name, std::move(fn)});
  if (Tcl_TraceVar2(interp_, name.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, trace_proc,
                    t.get()) != TCL_OK) {
    throw TclError(result_text(interp_));
  }
  traces_.push_back(std::move(t));
}

void Interp::update() {
  call({"update"});
}

void Interp::update_idletasks() {
  call({"update", "idletasks"});
}

void Interp::mainloop() {
  Tk_MainLoop();
}

bool Interp::exists(const std::string& window) {
  return call({"winfo", "exists", window}) == "1";
}

}  // namespace oblenta::tk
