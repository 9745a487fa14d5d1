#pragma once
#include <tcl.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oblenta::tk {

// A Tcl error; what() is the interpreter's result.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One Tcl value, holding its own reference. Text with a NUL byte goes in as Tcl's C0 80 form.
// Created and dropped on the GUI thread only.
class Obj {
 public:
  Obj() = default;
  explicit Obj(std::string_view text);
  // Takes a reference to an existing value.
  static Obj share(Tcl_Obj* obj);
  // A Tcl list of the given texts, built as a list (never as text to be parsed).
  static Obj list(std::initializer_list<std::string_view> items);
  // A Tcl list of the given values, each shared.
  static Obj list_of(const std::vector<Tcl_Obj*>& items);
  Obj(const Obj& o) : Obj(share(o.obj_)) {}
  Obj(Obj&& o) noexcept : obj_(o.obj_) { o.obj_ = nullptr; }
  Obj& operator=(Obj o) noexcept {
    std::swap(obj_, o.obj_);
    return *this;
  }
  ~Obj() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
  }
  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // The value as text, with C0 80 back as NUL.
  std::string text() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

struct PostQueue;

// The thread-safe way onto the GUI thread's queue, as a small value that workers copy. It holds
// the queue, not the interpreter: a post made after the interpreter is gone does nothing.
class Poster {
 public:
  Poster() = default;
  // Queues fn to run on the GUI thread; calls run in posting order. False when the interpreter
  // is gone (fn is then dropped at once) or the poster is empty.
  bool post(std::function<void()> fn) const;

 private:
  friend class Interp;
  explicit Poster(std::shared_ptr<PostQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<PostQueue> queue_;
};

// Owns the Tcl interpreter with Tk. Created, used and destroyed on the GUI thread only; the one
// exception is post(). Every command is a list of words evaluated with Tcl_EvalObjv, so no outside
// text is ever parsed as a script.
class Interp {
 public:
  explicit Interp(const std::string& class_name = "Oblenta");
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  // Runs one command; returns its result as text. Throws TclError.
  std::string call(std::initializer_list<std::string_view> words);
  std::string call(const std::vector<std::string>& words);
  // Runs one command whose words are Tcl values as they are: a list word stays a list, so Tcl
  // never turns it into text and parses it again. Returns the result. Throws TclError.
  Obj call_objs(std::initializer_list<Tcl_Obj*> words);
  // The same, with the result split as a Tcl list.
  std::vector<std::string> call_list(std::initializer_list<std::string_view> words);
  std::vector<std::string> call_list(const std::vector<std::string>& words);

  // Registers fn as a new, uniquely named Tcl command and returns the name. The callable lives
  // until the command is deleted (or the interpreter goes). An exception thrown by fn becomes a
  // Tcl error with its text; it never crosses into Tcl.
  std::string command(std::function<void()> fn);
  // The same; fn receives the command's arguments (after the name), e.g. %W substitutions.
  std::string command_args(std::function<void(const std::vector<std::string>&)> fn);
  void delete_command(const std::string& name);

  // Runs fn once after ms milliseconds on the GUI thread; the id is what after_cancel accepts.
  std::string after(int ms, std::function<void()> fn);
  // Runs fn once when the event loop is next idle: after every event already waiting has been
  // handled. The id is what after_cancel accepts.
  std::string after_idle(std::function<void()> fn);
  void after_cancel(const std::string& id);

  // Thread-safe: queues fn to run on the GUI thread. Posted calls run in posting order, from the
  // event loop (update or mainloop), never inside update idletasks.
  void post(std::function<void()> fn);
  // What a worker keeps instead of the interpreter.
  Poster poster() const { return Poster(posts_); }

  // Global variables.
  std::string new_var(std::string_view prefix, const std::string& initial = "");
  void set_var(const std::string& name, const std::string& value);
  std::string get_var(const std::string& name);
  // Runs fn after every write of the variable, for the interpreter's lifetime.
  void trace_write(const std::string& name, std::function<void()> fn);

  void update();
  void update_idletasks();
  // Runs the event loop until the main window is destroyed.
  void mainloop();
  bool exists(const std::string& window);

  // Errors raised by callbacks that ran from the event loop (bindings, timers, -command): the
  // newest kKeptErrors of them, and how many came in all.
  static constexpr std::size_t kKeptErrors = 200;
  const std::deque<std::string>& background_errors() const { return background_errors_; }
  std::size_t background_error_count() const { return background_error_count_; }
  // Also hands each such error to fn (the program's log), on the GUI thread.
  void on_background_error(std::function<void(const std::string&)> fn) {
    on_background_error_ = std::move(fn);
  }

 public:
  // Internal, shared with the trace procedure.
  struct Trace;

 private:
  std::string unique_name(std::string_view prefix);
  // One-shot fn as "after <when>" (a delay in ms, or "idle").
  std::string schedule(const std::string& when, std::function<void()> fn);

  Tcl_Interp* interp_ = nullptr;
  std::shared_ptr<PostQueue> posts_;
  std::vector<std::unique_ptr<Trace>> traces_;
  std::deque<std::string> background_errors_;
  std::size_t background_error_count_ = 0;
  std::function<void(const std::string&)> on_background_error_;
  unsigned long counter_ = 0;
};

}  // namespace oblenta::tk
