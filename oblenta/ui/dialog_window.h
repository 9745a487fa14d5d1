#pragma once
// What the ticket dialogs share: a modal top-level window whose object stays alive until the
// window is destroyed, with Tcl commands that are gone once it is.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oblenta/ui/app_context.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/widget_path.h"
#include "tk/window.h"

namespace oblenta::ui {

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  const std::string& path() const { return path_; }
  // False from the moment the window is destroyed; late completions check it.
  bool is_open() const { return open_; }

 protected:
  DialogWindow(AppContext& ctx, const std::string& parent, const std::string& name)
      : ctx_(ctx), tcl_(*ctx.tcl), parent_(parent), path_(new_child_path(tcl_, parent, name)) {}

  // The window itself: title, size and minimum size, transient for the parent, holding the grab.
  void create_window(const std::string& title, const std::string& size, int min_w, int min_h) {
    // The window's own background matches the themed frames, as the main window's does.
    tcl_.call({"toplevel", path_, "-background", C.at("bg")});
    tcl_.call({"wm", "title", path_, title});
    tcl_.call({"wm", "geometry", path_, size});
    tcl_.call({"wm", "minsize", path_, std::to_string(min_w), std::to_string(min_h)});
    grab_before_ = tcl_.call({"grab", "current"});
    tk::make_modal(tcl_, path_, parent_);
  }

  // After the widgets stand: centred over the parent, Escape closes, and self lives as long as
  // the window does.
  void finish_opening(std::shared_ptr<DialogWindow> self) {
    tk::center_over(tcl_, path_, parent_);
    tk::close_on_escape(tcl_, path_);
    tk::on_destroy(tcl_, path_, [self = std::move(self)] { self->closed(); });
  }

  // A Tcl command calling fn; it is deleted with the window, so fn may use this freely.
  std::string command(std::function<void()> fn) {
    commands_.push_back(tcl_.command(std::move(fn)));
    return commands_.back();
  }

  // A global Tcl variable that goes with the window.
  std::string variable(std::string_view prefix, const std::string& initial) {
    variables_.push_back(tcl_.new_var(prefix, initial));
    return variables_.back();
  }

  AppContext& ctx_;
  tk::Interp& tcl_;
  const std::string parent_;
  const std::string path_;

 private:
  void closed() {
    open_ = false;
    for (const auto& name : commands_) tcl_.delete_command(name);
    commands_.clear();
    for (const auto& name : variables_) {
      try {
        tcl_.call({"unset", "-nocomplain", name});
      } catch (const tk::TclError&) {
      }
    }
    variables_.clear();
    // A dialog opened from a modal dialog hands the grab back to it, which is still open.
    try {
      if (!grab_before_.empty() && grab_before_ != path_ && tcl_.exists(grab_before_)) {
        tcl_.call({"grab", "set", grab_before_});
        tcl_.call({"focus", grab_before_});
      }
    } catch (const tk::TclError&) {
    }
  }

  bool open_ = true;
  std::string grab_before_;
  std::vector<std::string> commands_;
  std::vector<std::string> variables_;
};

}  // namespace oblenta::ui
