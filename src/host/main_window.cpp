/*
 * Shows the owner's desktop window with FLTK, or reports that there is none when built without it.
 * run_main_window opens the display, creates one MainWindow and runs the event loop until it asks
 * to exit, no window is left or stop_requested answers true. A quarter-second timer copies the
 * current status into the labels, while the owner's commands go through HostActions and their
 * answers appear in a box or balloon. The download thread does not touch widgets: it hands its
 * result to the UI thread through Fl::awake.
 */
#include "host/main_window.h"

#ifndef ORVANE_HAVE_FLTK

namespace orvane {
// Without FLTK both functions answer false, so a caller can tell that no window was run.
bool window_supported() { return false; }
bool run_main_window(WindowSetup&) { return false; }
}  // namespace orvane

#else

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/filename.H>
#include <FL/x.H>

#include <X11/Xlib.h>

#include <iostream>
#include <map>
#include <random>

#include "host/config_editor.h"
#include "host/host_actions.h"
#include "host/program_update.h"
#include "host/status_check.h"
#include "storage/shop_storage.h"
#include "util/escaping.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

Fl_Color colour_of(LineColour colour) {
  // The colour is packed as 0xRRGGBB. Each cast keeps the low byte: 0x12AB34 gives 0x12, 0xAB and
  // 0x34.
  const unsigned rgb = colour == LineColour::Normal ? kNormalRgb : kProblemRgb;
  return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8), static_cast<uchar>(rgb));
}

// Every text the window shows in a box is also written to standard output,
// so a server log (or a test) sees what the owner saw.
void said(const std::string& text) { std::cout << "窗口：" << replace_all(text, "\r\n", " ") << std::endl; }

bool ask_yes_no(const std::string& question) {
  said(question);
  // fl_choice returns the index of the button, so 1 is 是; closing the box or pressing Escape gives
  // 0 and counts as No. The text goes through "%s" so that a percent sign in it is not read as a
  // format.
  return fl_choice("%s", "否", "是", nullptr, replace_all(question, "\r\n", "\n").c_str()) == 1;
}

void tell(const std::string& text) {
  said(text);
  fl_message("%s", replace_all(text, "\r\n", "\n").c_str());
}

void warn(const std::string& text) {
  said(text);
  fl_alert("%s", replace_all(text, "\r\n", "\n").c_str());
}

void copy_and_open(const std::string& url) {
  // Copies to the clipboard (1) and to the X selection (0), so both a normal paste and a middle
  // click give the address, even when no browser opens.
  Fl::copy(url.c_str(), static_cast<int>(url.size()), 1);
  Fl::copy(url.c_str(), static_cast<int>(url.size()), 0);
  char error[256] = "";
  fl_open_uri(url.c_str(), error, sizeof error);
}

// A borderless window that can be moved by pressing anywhere on its background.
class DragWindow : public Fl_Double_Window {
 public:
  using Fl_Double_Window::Fl_Double_Window;
  std::function<void()> on_right_click;
  std::function<void()> on_double_click;
  std::function<void(const std::string& path)> on_drop;

  // Handles drops first, then lets the child widgets have the event, and treats what they leave as
  // a click or drag on the background.
  int handle(int event) override {
    if (on_drop) {
      // FLTK delivers the dropped text as FL_PASTE only if these events are answered with 1. With
      // no on_drop set, they take the normal path.
      if (event == FL_DND_ENTER || event == FL_DND_DRAG || event == FL_DND_RELEASE) return 1;
      if (event == FL_PASTE) {
        // A dropped file arrives as a line "file:///path" (or the path itself).
        std::string path = Fl::event_text() ? Fl::event_text() : "";
        path = trim(path.substr(0, path.find_first_of("\r\n")));
        if (starts_with(path, "file://")) path = url_decode(path.substr(7), false);
        if (!path.empty()) on_drop(path);
        return 1;
      }
    }
    const int taken = Fl_Double_Window::handle(event);
    if (taken && event != FL_PUSH) return taken;
    switch (event) {
      case FL_PUSH:
        // A press taken by a button or another child must not also start moving the window.
        if (taken) return taken;
        if (Fl::event_button() == FL_RIGHT_MOUSE && on_right_click) {
          on_right_click();
          return 1;
        }
        // event_clicks() is nonzero from the second press of a double click on; the first press
        // has already gone through the drag branch below.
        if (Fl::event_clicks() && on_double_click) {
          on_double_click();
          return 1;
        }
        // Keeps the pointer's distance from the window's corner. With the window at x 100 and a
        // press at 130, dx_ is 30; dragging to 180 moves the window to 150.
        dx_ = Fl::event_x_root() - x();
        dy_ = Fl::event_y_root() - y();
        return 1;
      case FL_DRAG:
        position(Fl::event_x_root() - dx_, Fl::event_y_root() - dy_);
        return 1;
      default:
        return taken;
    }
  }

 private:
  int dx_ = 0, dy_ = 0;
};

// The logo: right clicks count towards developer mode.
class Logo : public Fl_Box {
 public:
  using Fl_Box::Fl_Box;
  std::function<void()> on_right_click;
  int handle(int event) override {
    // Taking the press keeps it from reaching the background handling of DragWindow. Other events
    // go on to Fl_Box.
    if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE && on_right_click) {
      on_right_click();
      return 1;
    }
    return Fl_Box::handle(event);
  }
};

class UpdateWindow;

// The main window and the small widget that replaces it when hidden. Its address is the user data
// of the callbacks and of the timer, so the object must not move or go away while the event loop
// runs.
class MainWindow {
 public:
  explicit MainWindow(WindowSetup& setup);
  void show() {
    window_.show();
    refresh_captions();
  }
  bool exiting() const { return exit_; }

 private:
  // Static because FLTK timers take a plain function pointer. A timeout fires once, so each run
  // books the next.
  static void tick(void* self) {
    static_cast<MainWindow*>(self)->refresh();
    Fl::repeat_timeout(0.25, tick, self);
  }
  void refresh();
  void refresh_captions();
  // corner puts the balloon at the lower right of the screen, where it is used once the main
  // window is hidden.
  void notify(const std::string& text, bool corner = false);
  void open_front(bool external, bool ask_first);
  // A null message means the call came from the 后台 button; a text is shown in a box before the
  // address opens.
  void open_back(bool external, const char* message);
  void change_port();
  void edit_config();
  void adapt_proxy();
  void open_update(UpdateMode mode);
  void build_menu();
  void hide_to_widget();
  void show_main();
  void quit_asked(bool from_close_button);
  void add(const char* path, std::function<void()> action, int flags = 0);

  WindowSetup& s_;
  DragWindow window_{320, 352, "Orvane发卡平台"};
  // The widgets made between begin() and end() belong to their window, which deletes them; these
  // pointers only refer to them.
  Fl_Box* title_;
  Logo* logo_;
  Fl_Box* port_;
  Fl_Box* environment_;
  Fl_Button* site_;
  Fl_Output* external_;
  Fl_Menu_Button* menu_;
  DragWindow widget_{176, 55, "Orvane云发卡"};
  Fl_Box* widget_name_;
  Fl_Box* widget_site_;
  Fl_Double_Window* balloon_ = nullptr;
  UpdateWindow* update_window_ = nullptr;
  // Keyed by the full menu path as it was added, without the suffix that refresh() may append to a
  // label.
  std::map<std::string, std::function<void()>> actions_;
  int developer_clicks_ = 0;
  // Set once and not cleared, so the external entries stay disabled until the program is started
  // again.
  bool wan_disabled_ = false;
  bool exit_ = false;
  // The status of the previous tick, kept to notice when the first check has finished.
  StatusLines shown_;
};

// "更新发卡系统": version, progress and the start and stop buttons.
class UpdateWindow {
 public:
  UpdateWindow(ProgramUpdate& update, UpdateMode mode) : update_(update), mode_(mode) {
    window_.begin();
    state_ = new Fl_Box(20, 15, 260, 20, "新版本");
    version_ = new Fl_Box(20, 40, 260, 40, "检测中");
    version_->labelsize(26);
    version_->labelcolor(colour_of(LineColour::Normal));
    bar_ = new Fl_Progress(20, 95, 260, 22);
    bar_->minimum(0);
    bar_->maximum(100);
    bar_->selection_color(colour_of(LineColour::Normal));
    bar_->labelcolor(FL_WHITE);
    bar_->copy_label("-------");
    start_ = new Fl_Button(90, 135, 120, 32, "---");
    // Lies exactly over start_; showing one and hiding the other makes them act as a single
    // button.
    stop_ = new Fl_Button(90, 135, 120, 32, "停止更新");
    stop_->hide();
    start_->callback([](Fl_Widget*, void* self) { static_cast<UpdateWindow*>(self)->start(); }, this);
    stop_->callback([](Fl_Widget*, void* self) { static_cast<UpdateWindow*>(self)->update_.stop(); }, this);
    window_.end();
    window_.color(FL_WHITE);
    // Closing the window also stops the download. The object itself stays until open_update()
    // replaces it.
    window_.callback([](Fl_Widget* w, void* self) {
      static_cast<UpdateWindow*>(self)->update_.stop();
      w->hide();
    }, this);
  }
  void show() {
    window_.show();
    // Draws the window with its "检测中" text now, because check() holds the UI thread while it asks
    // for the version.
    Fl::flush();
    check();
  }
  bool shown() { return window_.shown(); }

 private:
  void check() {
    const PublishedVersion published = mode_ == UpdateMode::Robot ? update_.check_robot() : update_.check_latest_version();
    const bool offered = mode_ == UpdateMode::Robot ? !update_.target().url.empty() : update_.newer(published);
    if (offered) {
      version_->copy_label(("V" + version_text(published.version)).c_str());
      start_->copy_label("开始更新");
      start_->activate();
      state_->copy_label(mode_ == UpdateMode::Robot ? "未安装" : "新版本");
      // A forced update starts by itself. The buttons are hidden after start(), since start()
      // shows the stop button, and the owner is then left without one to press.
      if (update_.force()) {
        start();
        start_->hide();
        stop_->hide();
      }
    } else {
      version_->copy_label(("V" + version_text(kProgramVersion)).c_str());
      start_->copy_label(ProgramUpdate::kNoUpdate);
      // Nothing to install: the button stays visible as a message but cannot be pressed.
      start_->deactivate();
      state_->copy_label("已最新");
    }
    said(std::string("更新：") + state_->label() + " " + version_->label());
  }
  void start() {
    // The label serves as the state: a start is accepted only after check() has offered a version.
    if (std::string(start_->label()) != "开始更新") return;
    start_->hide();
    stop_->show();
    const bool started = update_.start(mode_, [this](bool, const std::string& message) {
      // From the download thread: the UI thread shows it.
      auto* text = new std::string(message);
      Fl::awake([](void* data) {
        auto* pair = static_cast<std::pair<UpdateWindow*, std::string*>*>(data);
        pair->first->finished(*pair->second);
        delete pair->second;
        delete pair;
      }, new std::pair<UpdateWindow*, std::string*>(this, text));
    });
    // Progress is polled once a second, and only if the download was really started.
    if (started) Fl::add_timeout(1.0, tick, this);
  }
  static void tick(void* self) {
    auto* w = static_cast<UpdateWindow*>(self);
    w->show_progress();
    // Ends by itself once the download stops running; finished() removes the timer too, whichever
    // comes first.
    if (w->update_.running()) Fl::repeat_timeout(1.0, tick, self);
  }
  void show_progress() {
    const UpdateProgress p = update_.progress();
    bar_->value(static_cast<float>(p.percent));
    bar_->copy_label(update_.progress_text().c_str());
  }
  void finished(const std::string& message) {
    // The timer goes first and the message is set after show_progress(), as either would put
    // progress text over the message.
    Fl::remove_timeout(tick, this);
    show_progress();
    stop_->hide();
    // The label is still "开始更新", so another press passes the test in start() and tries again.
    start_->show();
    // A failure says what failed; only a stop by the owner waits to be resumed.
    bar_->copy_label(message.c_str());
    said("更新：" + message);
  }

  ProgramUpdate& update_;
  UpdateMode mode_;
  Fl_Double_Window window_{300, 190, "更新发卡系统"};
  Fl_Box* state_;
  Fl_Box* version_;
  Fl_Progress* bar_;
  Fl_Button* start_;
  Fl_Button* stop_;
};

// Builds both windows and the menu, then starts the timer. Until the first status arrives, the
// lines show their "检测中" texts.
MainWindow::MainWindow(WindowSetup& setup) : s_(setup) {
  window_.begin();
  window_.color(FL_WHITE);
  logo_ = new Logo(15, 12, 44, 44, "O");
  logo_->box(FL_FLAT_BOX);
  logo_->color(colour_of(LineColour::Normal));
  logo_->labelcolor(FL_WHITE);
  logo_->labelsize(26);
  logo_->labelfont(FL_BOLD);
  logo_->on_right_click = [this] {
    // The first three right clicks do nothing visible; the fourth shows the Debug menu, and later
    // ones repeat the notice.
    if (++developer_clicks_ < 4) return;
    notify("进入开发者模式");
    // find_item() returns a const item, though the entry belongs to this menu and may be changed,
    // hence the cast.
    if (auto* debug = const_cast<Fl_Menu_Item*>(menu_->find_item("Debug"))) debug->show();
  };
  title_ = new Fl_Box(65, 12, 190, 44);
  title_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  title_->labelsize(15);
  title_->labelfont(FL_BOLD);
  auto* hide = new Fl_Button(262, 8, 24, 24, "-");
  hide->box(FL_FLAT_BOX);
  hide->color(FL_WHITE);
  // FLTK takes a plain function here, so the lambda captures nothing and gets the window as user
  // data.
  hide->callback([](Fl_Widget*, void* self) {
    auto* w = static_cast<MainWindow*>(self);
    w->hide_to_widget();
    w->notify("发卡网隐藏到这里了哦", true);
  }, this);
  auto* close = new Fl_Button(288, 8, 24, 24, "×");
  close->box(FL_FLAT_BOX);
  close->color(FL_WHITE);
  close->callback([](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->quit_asked(true); }, this);

  port_ = new Fl_Box(15, 75, 290, 26, "...  端口检测中  ...");
  environment_ = new Fl_Box(15, 105, 290, 26, "...  环境检测中  ...");
  // A button without a box looks like the text lines around it, yet can be clicked for help on the
  // site's state.
  site_ = new Fl_Button(15, 135, 290, 26, "...  网站检测中  ...");
  site_->box(FL_NO_BOX);
  site_->callback([](Fl_Widget*, void* self) {
    auto* w = static_cast<MainWindow*>(self);
    const StatusLines lines = w->s_.status.get();
    // A site problem leads straight to the port dialog; otherwise the box tells whether the shop
    // can be reached from outside.
    if (lines.site.colour == LineColour::Problem) return w->change_port();
    tell(lines.external_ok ? "云商城已经成功搭建，点击快捷功能看看有哪些功能吧。"
                           : "外网无法访问，请在服务器运行并检查服务器的安全组与防火墙");
  }, this);
  // An output field rather than a box, so the owner can select and copy the address.
  external_ = new Fl_Output(15, 165, 290, 26);
  external_->box(FL_FLAT_BOX);
  external_->value("...  外网IP检测中  ...");
  for (Fl_Widget* line : std::initializer_list<Fl_Widget*>{port_, environment_, site_}) {
    line->labelsize(14);
    line->labelcolor(colour_of(LineColour::Normal));
  }
  external_->textcolor(colour_of(LineColour::Normal));
  port_->labelsize(12);  // "端口：N，访问需输入端口号（网址:N）" fits the width

  auto* front = new Fl_Button(15, 215, 140, 40, "前台");
  front->callback([](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->open_front(true, false); }, this);
  auto* back = new Fl_Button(165, 215, 140, 40, "后台");
  back->callback([](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->open_back(true, nullptr); }, this);
  auto* tutorial = new Fl_Button(15, 265, 140, 40, "教程");
  tutorial->callback([](Fl_Widget*, void* self) {
    copy_and_open(static_cast<MainWindow*>(self)->s_.address("帮助站点"));
  }, this);
  menu_ = new Fl_Menu_Button(165, 265, 140, 40, "快捷功能");
  for (Fl_Widget* b : std::initializer_list<Fl_Widget*>{front, back, tutorial, menu_}) {
    b->box(FL_FLAT_BOX);
    b->color(colour_of(LineColour::Normal));
    b->labelcolor(FL_WHITE);
    b->labelsize(15);
  }
  auto* footer = new Fl_Box(15, 318, 290, 24, "拖动窗口任意空白处可移动");
  footer->labelsize(11);
  footer->labelcolor(FL_DARK3);
  window_.end();
  // With no frame there is no title bar, which is why the window has its own hide and close
  // buttons and can be dragged by its background.
  window_.border(0);
  build_menu();

  widget_.begin();
  widget_.color(FL_WHITE);
  widget_name_ = new Fl_Box(8, 4, 130, 22);
  widget_name_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  widget_name_->labelfont(FL_BOLD);
  widget_site_ = new Fl_Box(8, 28, 130, 22);
  widget_site_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  widget_site_->labelsize(12);
  auto* up = new Fl_Button(144, 14, 26, 26, "^");
  up->callback([](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->show_main(); }, this);
  widget_.end();
  widget_.border(0);
  widget_.on_double_click = [this] { show_main(); };
  // The small widget has no menu of its own and opens the main window's one at the pointer.
  widget_.on_right_click = [this] { menu_->popup(); };
  std::random_device random;
  // random() % 221 is 0 to 220, so the widget sits 80 to 300 pixels above the bottom of the
  // screen.
  const int lift = 80 + static_cast<int>(random() % 221);
  widget_.position(Fl::w() - widget_.w() - 8, Fl::h() - widget_.h() - lift);

  window_.on_drop = [this](const std::string& path) {
    said("拖入文件：" + path);
    // A dropped file takes the same way as the menu's import, including its questions.
    const std::string message = s_.actions.import_data(path, ask_yes_no);
    if (!message.empty()) tell(message);
  };
  window_.position((Fl::w() - window_.w()) / 2, (Fl::h() - window_.h()) / 2);
  // Reached when the window system asks the window to close or on Escape; the drawn × button
  // passes true instead.
  window_.callback([](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->quit_asked(false); }, this);
  Fl::add_timeout(0.25, tick, this);
}

// Registers an action under its menu path. One plain callback serves the entries: it asks FLTK for
// the path of the chosen item and looks the action up in actions_.
void MainWindow::add(const char* path, std::function<void()> action, int flags) {
  actions_[path] = std::move(action);
  menu_->add(path, 0, [](Fl_Widget* w, void* self) {
    auto* m = static_cast<MainWindow*>(self);
    char path_text[256];
    // A path that does not fit into 256 bytes gives a nonzero result, and the choice is ignored.
    if (static_cast<Fl_Menu_Button*>(w)->item_pathname(path_text, sizeof path_text) != 0) return;
    // The keys have no leading slash, so one reported by FLTK is dropped: "/退出" becomes "退出".
    const std::string chosen = std::string(path_text).substr(path_text[0] == '/' ? 1 : 0);
    // Besides the exact path, the path followed by " - 无效" matches, because refresh() relabels
    // entries and FLTK builds the path from the current label.
    for (const auto& [name, act] : m->actions_)
      if (chosen == name || (chosen.rfind(name, 0) == 0 && chosen.substr(name.size()) == " - 无效")) {
        said("菜单：" + name);
        return act();
      }
  }, this, flags);
}

// A slash in a path opens a submenu, so entries with the same first part end up together.
void MainWindow::build_menu() {
  add("进入发卡网/发卡网 - 内网访问", [this] { open_front(false, true); });
  add("进入发卡网/发卡网 - 外网访问", [this] { open_front(true, false); });
  add("进入发卡网/管理后台 - 内网访问", [this] { open_back(false, "已经自动为您复制后台地址，即将打开"); });
  add("进入发卡网/管理后台 - 外网访问", [this] { open_back(true, "已经自动为您复制后台地址，即将打开"); });
  add("进入发卡网/重置管理员", [this] {
    const std::string done = s_.actions.reset_admin(ask_yes_no);
    if (!done.empty()) notify(done);
  });
  add("高级功能/修改端口", [this] { change_port(); });
  add("高级功能/修改参数", [this] { edit_config(); });
  add("高级功能/适配宝塔", [this] { adapt_proxy(); });
  add("高级功能/数据目录", [this] { copy_and_open("file://" + s_.data_folder()); });
  add("高级功能/重置发卡网", [this] {
    auto warned = [](const std::string& q) {
      said(q);
      return fl_choice("%s", "否", "是", nullptr, q.c_str()) == 1;
    };
    const std::string message = s_.actions.reset_shop(warned);
    if (!message.empty()) warn(message);
  });
  add("高级功能/从老版本导入数据", [this] {
    if (!ask_yes_no("本功能用于将老版本的数据迁移过来，是否继续？")) return;
    // Null means the owner cancelled.
    const char* chosen = fl_file_chooser("请选择老版本的：server.exe 或 Orvane发卡网.exe 程序", "*.exe", nullptr);
    if (!chosen) return;
    const std::string message = s_.actions.import_data(chosen, ask_yes_no);
    if (!message.empty()) tell(message);
  });
  add("使用帮助/发卡官网", [this] { copy_and_open(s_.address("帮助站点")); });
  add("使用帮助/使用教程", [this] { copy_and_open(s_.address("帮助站点")); });
  add("使用帮助/检查更新", [this] { open_update(UpdateMode::Program); });
  // The output of the Debug tasks goes to standard output only, with no box.
  add("Debug/立即执行分钟级任务", [this] {
    bool known = false;
    for (const auto& line : s_.actions.run_jobs("minute", known)) said(line);
  });
  add("Debug/立即执行小时级任务", [this] {
    bool known = false;
    for (const auto& line : s_.actions.run_jobs("hour", known)) said(line);
  });
  add("Debug/立即执行每日级任务", [this] {
    bool known = false;
    for (const auto& line : s_.actions.run_jobs("day", known)) said(line);
  });
  add("Debug/DEBUG请求", [this] {
    s_.debug_switch(true);
    notify("DEBUG 请求日志已开启（DEBUG.txt）");
  });
  add("退出", [this] { quit_asked(false); });
  // Hidden last, when the submenu exists to be found; four right clicks on the logo bring it back.
  if (auto* debug = const_cast<Fl_Menu_Item*>(menu_->find_item("Debug"))) debug->hide();
}

void MainWindow::refresh() {
  const StatusLines lines = s_.status.get();
  auto show_line = [](Fl_Widget* w, const StatusLine& line) {
    // Runs four times a second, so a label is redrawn only when its text or colour differs. A
    // widget may have no label yet, and a null pointer must not be compared as text.
    if (line.text != (w->label() ? w->label() : "") || w->labelcolor() != colour_of(line.colour)) {
      // copy_label, because the text belongs to a local that ends with this call.
      w->copy_label(line.text.c_str());
      w->labelcolor(colour_of(line.colour));
      w->redraw();
    }
  };
  show_line(port_, lines.port);
  show_line(environment_, lines.environment);
  show_line(site_, lines.site);
  show_line(widget_site_, lines.site);
  // Setting the value drops the owner's selection, so it is left alone while the text is the same.
  if (lines.external.text != external_->value()) {
    external_->value(lines.external.text.c_str());
    external_->textcolor(colour_of(lines.external.colour));
  }
  // Waits for a finished check, or the entries would be disabled at every start. The flag makes it
  // happen once: a second pass would no longer find the old names.
  if (lines.checked && !lines.external_ok && !wan_disabled_) {
    wan_disabled_ = true;
    for (const char* name : {"进入发卡网/发卡网 - 外网访问", "进入发卡网/管理后台 - 外网访问"}) {
      if (auto* item = const_cast<Fl_Menu_Item*>(menu_->find_item(name))) {
        item->deactivate();
        // A menu item keeps the pointer it is given and makes no copy, so the text has to outlive
        // this function.
        item->label(strdup((std::string(item->label()) + " - 无效").c_str()));
      }
    }
  }
  // Written when checked turns from false to true, not on each tick. This relies on shown_ being
  // replaced afterwards.
  if (lines.checked && !shown_.checked) said("状态：" + replace_all(status_text(lines), "\n", " | "));
  shown_ = lines;
}

// Runs when the window is first shown and when it shrinks to the widget, so a changed site title
// appears at those moments. A missing or empty title falls back to the default name.
void MainWindow::refresh_captions() {
  std::string title = s_.site_title ? s_.site_title() : "";
  if (title.empty()) title = "Orvane云商城";
  title_->copy_label(format_text("{1} {2}V{3}", {title, kReleaseType, version_text(kProgramVersion)}).c_str());
  widget_name_->copy_label(title.c_str());
}

void MainWindow::notify(const std::string& text, bool corner) {
  said("提示：" + text);
  if (!balloon_) {
    balloon_ = new Fl_Double_Window(10, 10, "");
    balloon_->border(0);
    balloon_->color(fl_rgb_color(255, 255, 225));
    balloon_->box(FL_BORDER_BOX);
    balloon_->set_non_modal();
    // Closes the group that the constructor opened, so widgets created later do not become
    // children of the balloon.
    balloon_->end();
  }
  int w = 0, h = 0;
  // fl_measure uses the font set last, and a starting width of 0 means no wrapping. A text
  // measured as 200 by 18 gives a balloon of 224 by 34.
  fl_font(FL_HELVETICA, 14);
  fl_measure(text.c_str(), w, h);
  balloon_->size(w + 24, h + 16);
  balloon_->copy_label(text.c_str());
  balloon_->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  if (corner) {
    balloon_->position(Fl::w() - balloon_->w() - 12, Fl::h() - balloon_->h() - 48);
  } else {
    balloon_->position(window_.x() + window_.w() / 2 - balloon_->w() / 2, window_.y() + window_.h() / 2 - 30);
  }
  balloon_->show();
  Fl::remove_timeout([](void* b) { static_cast<Fl_Window*>(b)->hide(); }, balloon_);
  Fl::add_timeout(2.5, [](void* b) { static_cast<Fl_Window*>(b)->hide(); }, balloon_);
}

void MainWindow::open_front(bool external, bool ask_first) {
  const OpenLinks links = s_.actions.open_links(external);
  if (ask_first) tell("内网仅可在当前电脑查看，如果您希望其他人可以浏览 dez，请[ 外网打开 ] ");
  else notify("已自动复制：" + links.front);
  // Lets FLTK draw the balloon before the browser is started.
  Fl::check();
  copy_and_open(links.front);
}

void MainWindow::open_back(bool external, const char* message) {
  if (!message) {
    // The default administrator warning belongs to the button; the menu entries pass a message and
    // skip it.
    const std::string warning = s_.actions.default_admin_warning();
    if (!warning.empty()) warn(warning);
  }
  // The back-end address can carry a one-time login code, so it is made once and the same address
  // is shown, copied and opened.
  const OpenLinks links = s_.actions.open_links(external);
  if (message) tell(message);
  else notify("已自动复制：" + links.back);
  Fl::check();
  copy_and_open(links.back);
}

void MainWindow::change_port() {
  const std::string prompt = replace_all(s_.actions.port_prompt(), "\r\n", "\n");
  said(prompt);
  // The field starts with the saved port. Cancel gives null and changes nothing, while OK on an
  // empty field gives "", which is saved as 80.
  const char* input = fl_input("%s", s_.actions.context().config.get("端口").c_str(), prompt.c_str());
  if (!input) return;
  const auto result = s_.actions.change_port(input);
  if (!result) return warn(result.failure().message);
  if (ask_yes_no("需要重启软件后端口生效，是否现在重启？")) s_.actions.restart_on_new_port();
}

// Edits the settings in a modal dialog. Changes collect in state.edits under the item's name and
// reach the editor together when the owner saves.
void MainWindow::edit_config() {
  Fl_Double_Window dialog(380, 267, "更改服务配置");
  auto* list = new Fl_Choice(80, 20, 280, 28, "配置项");
  auto* value = new Fl_Input(80, 60, 280, 28, "配置值");
  auto* save = new Fl_Button(80, 105, 130, 34, "确认修改");
  auto* restart = new Fl_Button(230, 105, 130, 34, "重启");
  auto* hint = new Fl_Box(20, 150, 340, 70, ConfigEditor::kWarning);
  hint->align(FL_ALIGN_WRAP | FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP);
  hint->labelsize(12);
  auto* defaults = new Fl_Button(20, 225, 120, 26, "恢复默认配置");
  defaults->box(FL_NO_BOX);
  defaults->labelcolor(colour_of(LineColour::Normal));
  dialog.end();
  dialog.set_modal();

  // Shared by the callbacks through its address. It may live on the stack because this function
  // does not return until the dialog is closed.
  struct State {
    std::vector<ConfigItem> items;
    std::map<std::string, std::string> edits;
    Fl_Choice* list;
    Fl_Input* value;
    MainWindow* window;
  } state{s_.actions.context().config.items(), {}, list, value, this};
  // FLTK reads "/" as a submenu and "&" as a shortcut mark: "a/b&c" is added as "a\/b&&c". One
  // entry for each item also keeps the list index equal to the index in items.
  for (const auto& item : state.items) list->add(replace_all(replace_all(item.name, "/", "\\/"), "&", "&&").c_str());
  auto show_value = [](Fl_Widget*, void* data) {
    auto* st = static_cast<State*>(data);
    const int at = st->list->value();
    if (at < 0 || at >= static_cast<int>(st->items.size())) return;
    const auto& item = st->items[static_cast<std::size_t>(at)];
    auto edited = st->edits.find(item.name);
    // An edit not saved yet wins over the stored value, so switching between items loses nothing.
    st->value->value(edited == st->edits.end() ? item.value.c_str() : edited->second.c_str());
  };
  list->callback(show_value, &state);
  // Selecting by code does not run the callback, so the first value is filled in by hand.
  list->value(0);
  show_value(list, &state);
  // Reports each change of the text, so an edit is recorded before any button is pressed.
  value->when(FL_WHEN_CHANGED);
  value->callback([](Fl_Widget*, void* data) {
    auto* st = static_cast<State*>(data);
    const int at = st->list->value();
    if (at >= 0 && at < static_cast<int>(st->items.size()))
      st->edits[st->items[static_cast<std::size_t>(at)].name] = st->value->value();
  }, &state);
  save->callback([](Fl_Widget*, void* data) {
    auto* st = static_cast<State*>(data);
    // The pairs are checked as a whole: one refused value changes nothing, and the edits stay in
    // the dialog to be corrected.
    const auto result = st->window->s_.actions.context().config.set(
        std::vector<std::pair<std::string, std::string>>(st->edits.begin(), st->edits.end()));
    if (!result) return warn(result.failure().message);
    // What was edited is now stored, so the copies are dropped and the items read again.
    st->edits.clear();
    st->items = st->window->s_.actions.context().config.items();
    tell(result->message);
  }, &state);
  restart->callback([](Fl_Widget*, void* data) {
    auto* st = static_cast<State*>(data);
    // Edits not saved are lost here. The restart uses the saved port, which may have been changed
    // in this dialog.
    if (ask_yes_no("重载配置需要重启软件，是否继续？")) st->window->s_.actions.restart_on_new_port();
  }, &state);
  defaults->callback([](Fl_Widget*, void* data) {
    auto* st = static_cast<State*>(data);
    if (!ask_yes_no("是否恢复默认配置？")) return;
    const auto result = st->window->s_.actions.restore_config_defaults();
    if (!result) return warn(result.failure().message);
    // Earlier edits would otherwise hide the defaults and be written back by the next save.
    st->edits.clear();
    st->items = st->window->s_.actions.context().config.items();
    tell(result->message);
  }, &state);
  // The loop below handles events for the whole program, so the status timer keeps running while
  // the dialog is open.
  dialog.show();
  while (dialog.shown()) Fl::wait();
}

void MainWindow::adapt_proxy() {
  if (!ask_yes_no("您是否知道该功能的作用？如果不了解请先看教程。\r\n【是】一键适配宝塔面板\r\n【否】退出并查看教程")) {
    // No means the owner does not know the feature, and opens the tutorial instead.
    copy_and_open(s_.address("帮助站点"));
    return;
  }
  const std::string explanation =
      "本插件用于在已经有了其他站点的服务器上搭建发卡网，目前发卡网支持宝塔面板的 Nginx。\n"
      "如果您的服务器上未使用宝塔面板，但是80端口被占用，您仍然可以手动配置Nginx反向代理来实现一台服务器搭建多个站点。\n\n"
      "请输入一个域名：\n并将域名解析到当前服务器的外网ip " + s_.status.get().external_ip;
  // Starts with the domain stored last time; Cancel gives null and leaves the setup as it is.
  const char* domain = fl_input("%s", s_.actions.context().storage.config_ini.read("Nginx反向代理").c_str(),
                                explanation.c_str());
  if (!domain) return;
  const auto result = s_.actions.adapt_proxy(domain);
  if (result) tell(result->message);
  else warn(result.failure().message);
}

void MainWindow::open_update(UpdateMode mode) {
  // An update window that is still open is kept, even when the other mode is asked for. A closed
  // one is replaced, so the check runs anew.
  if (update_window_ && update_window_->shown()) return;
  delete update_window_;
  update_window_ = new UpdateWindow(s_.update, mode);
  update_window_->show();
}

void MainWindow::hide_to_widget() {
  // No window is shown between hide() and the show() below, but no event is handled there either,
  // so the main loop does not take it for the end.
  window_.hide();
  refresh_captions();
  widget_.show();
}

void MainWindow::show_main() {
  widget_.hide();
  window_.show();
}

// No has two meanings: from the × button it shrinks the window to the widget, from the menu or the
// window system it leaves everything as it was. Yes only marks the exit and hides the windows; the
// main loop then returns.
void MainWindow::quit_asked(bool from_close_button) {
  if (from_close_button) {
    s_.save_stores();
    const bool yes = ask_yes_no("退出后 dez 将关闭，无法访问。\r\n是否继续退出？\r\n（是）退出   （否）最小化到托盘");
    if (!yes) return hide_to_widget();
  } else if (!ask_yes_no("退出后将无法访问发卡网，是否继续退出？")) {
    s_.save_stores();
    return;
  }
  exit_ = true;
  // hide() takes a window out of FLTK's list, so the loop starts from the first one again until
  // none is left.
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::first_window()) w->hide();
}

}  // namespace

bool window_supported() { return true; }

// Returns false when the display cannot be opened, and true once the window has been closed or a
// stop was requested.
bool run_main_window(WindowSetup& setup) {
  Fl::lock();  // Fl::awake from the download thread
#ifndef _WIN32
  // Xft draws each text in one font, without per-glyph fallback: take one that has the Chinese glyphs.
  Fl::set_font(FL_HELVETICA, " Noto Sans CJK SC");
  // The first character of the name is the style: B is bold, and the space in the line above is
  // regular.
  Fl::set_font(FL_HELVETICA_BOLD, "BNoto Sans CJK SC");
#endif
  fl_message_title_default("Orvane发卡平台");
  // FLTK ends the process on a display it cannot open: open it here and hand
  // the connection over (closing it could reset a bare X server under us).
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  fl_open_display(display);
  MainWindow window(setup);
  // The loop below wakes at least every half second, so stop_requested is noticed even when the
  // owner does nothing.
  window.show();
  while (Fl::first_window() && !window.exiting() && !(setup.stop_requested && setup.stop_requested())) Fl::wait(0.5);
  return true;
}

}  // namespace orvane

#endif  // ORVANE_HAVE_FLTK
