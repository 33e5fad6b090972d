// The main window on the emulated player: the player states and the
// restore's lifecycle as the window shows them (its main message, the
// Restore button, the restored flag), driven by plugging players in and out
// and by faults; the closing of the window during and after a restore; the
// template's layout at two font sizes; the about box.
#include "app/window/st_updater_dlg.h"
#include "app/window/vesk_progress_ctrl.h"

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <atomic>
#include <algorithm>
#include <thread>

#include "app/safe_format.h"
#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "app/window/about_dlg.h"
#include "app/window/instance_channel.h"
#include "app/window/program_images.h"
#include "app/window/window_front_end.h"
#include "app/window/window_templates.h"
#include "core/st_error.h"
#include "core/string_ids.h"
#include "platform/text.h"
#include "updater/player_survey.h"
#include "window/window_world.h"

namespace {

std::wstring Failed(WindowWorld& w, StStatus code) {
  return SafeFormat(w.Text(IDS_RESTORE_FAILED_CODE), {std::int64_t{code}});
}

std::shared_ptr<emu::EmulatedPlayer> SecondPlayer(WindowWorld& w) {
  emu::PlayerState other;
  other.serial = "KT9999999999ZZ";
  std::string error;
  if (!emu::EmulatedPlayer::Create(w.dir.File("second"), other, true, &error)) return nullptr;
  return emu::EmulatedPlayer::Open(w.dir.File("second"), &error);
}

}  // namespace

TEST(UpdaterDialog, ThePlayerStatesFollowThePlugging) {
  WindowWorld w({}, true, false);
  ASSERT_TRUE(w.started);
  EXPECT_FALSE(w.RestoreEnabled());  // the template's state, before the window opens
  w.Show();
  EXPECT_EQ(w.dialog->GetTitle().ToStdWstring(), w.Text(IDS_WINDOW_TITLE));
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_CONNECT_PLAYER));
  EXPECT_FALSE(w.RestoreEnabled());
  // The bar opens with the range 0 to 20 and the step 1.
  auto* bar = dynamic_cast<CVeskProgressCtrl*>(w.dialog->FindWindow(CStUpdaterDlg::kProgressId));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetRange(), std::make_pair(0, 20));
  EXPECT_EQ(bar->GetStep(), 1);

  w.plugged = std::make_unique<emu::PlayerWorld>(w.machine, w.emulated, L'E');
  WindowWorld::Events();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
  EXPECT_TRUE(w.RestoreEnabled());

  auto second = SecondPlayer(w);
  ASSERT_TRUE(second);
  auto secondPlugged = std::make_unique<emu::PlayerWorld>(w.machine, second, L'G');
  WindowWorld::Events();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_SEVERAL_PLAYERS));
  EXPECT_FALSE(w.RestoreEnabled());

  secondPlugged.reset();
  WindowWorld::Events();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
  EXPECT_TRUE(w.RestoreEnabled());

  w.plugged.reset();
  WindowWorld::Events();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_CONNECT_PLAYER));
  EXPECT_FALSE(w.RestoreEnabled());
  EXPECT_TRUE(w.boxes.empty());
}

// Under the main message the window names the player Restore would erase:
// its serial number and capacity, in the user's language, on the player shown
// as ready; the line goes with the player. A player in recovery mode beside
// another puts the window into the several-players state, before its
// firmware and after.
TEST(UpdaterDialog, TheReadyPlayerIsNamedUnderTheMainMessage) {
  for (std::uint16_t language : {std::uint16_t{0x0409}, std::uint16_t{0x0407}, std::uint16_t{0x0411}}) {
    SCOPED_TRACE(language);
    WindowWorld w({}, true, true, 0, L"kivo", language);
    ASSERT_TRUE(w.started);
    w.Show();
    std::uint64_t capacity = 0;
    for (const PlayerSummary& player : SurveyPlayers(*w.app->Updater())) capacity = player.capacityBytes;
    ASSERT_NE(capacity, 0u);
    const std::wstring line = SafeFormat(w.Text(IDS_READY_PLAYER), {std::wstring(L"KT0123456789AB"),
                                                                     plat::Utf8ToWide(ByteCountText(capacity))});
    EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
    EXPECT_EQ(w.dialog->PlayerLine(), line);
    auto* text = dynamic_cast<wxStaticText*>(w.dialog->FindWindow(CStUpdaterDlg::kMainTextId));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLabel().ToStdWstring(), w.Text(IDS_PLAYER_READY) + L"\n" + line);

    auto second = SecondPlayer(w);
    ASSERT_TRUE(second);
    auto secondPlugged = std::make_unique<emu::PlayerWorld>(w.machine, second, L'G');
    WindowWorld::Events();
    EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_SEVERAL_PLAYERS));
    EXPECT_EQ(w.dialog->PlayerLine(), L"");
    EXPECT_EQ(text->GetLabel().ToStdWstring(), w.Text(IDS_SEVERAL_PLAYERS));
    secondPlugged.reset();
    w.plugged.reset();
    WindowWorld::Events();
    EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_CONNECT_PLAYER));
    EXPECT_EQ(w.dialog->PlayerLine(), L"");
  }
  // The recovery-mode player beside a ready one, then after its firmware.
  WindowWorld w({}, true, true);
  ASSERT_TRUE(w.started);
  w.Show();
  std::string error;
  ASSERT_TRUE(emu::EmulatedPlayer::Create(w.dir.File("recovery"), InRecoveryMode(), false, &error));
  auto recovery = emu::EmulatedPlayer::Open(w.dir.File("recovery"), &error);
  ASSERT_TRUE(recovery);
  auto recoveryPlugged = std::make_unique<emu::PlayerWorld>(w.machine, recovery, L'G');
  WindowWorld::Events();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_SEVERAL_PLAYERS));
  EXPECT_FALSE(w.RestoreEnabled());
  EXPECT_EQ(w.dialog->PlayerLine(), L"");
  w.dialog->Session().OnDeviceChange(7);  // DBT_DEVNODES_CHANGED
  WindowWorld::Events();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_SEVERAL_PLAYERS));
  EXPECT_FALSE(w.RestoreEnabled());
}

TEST(UpdaterDialog, FromRecoveryModeToARestoredPlayer) {
  WindowWorld w(InRecoveryMode(), false);
  ASSERT_TRUE(w.started);
  w.Show();
  EXPECT_EQ(w.plugged->Restarts(), 1);  // the firmware download made it a disk
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
  ASSERT_TRUE(w.RestoreEnabled());

  // What the window shows while the restore runs, seen from inside it.
  bool sawRestore = false, timerRan = false, closed = false, enabledDuring = true;
  w.dialog->CallAfter([&] {
    sawRestore = w.dialog->Session().IsActive();
    timerRan = w.dialog->RestoreTimerRunning();
    enabledDuring = w.RestoreEnabled();
    // Neither the close box, nor Escape, nor Enter ends a running restore.
    w.dialog->Close();
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    w.dialog->GetEventHandler()->ProcessEvent(escape);
    wxKeyEvent enter(wxEVT_CHAR_HOOK);
    enter.m_keyCode = WXK_RETURN;
    w.dialog->GetEventHandler()->ProcessEvent(enter);
    closed = w.dialog->Ended() || !w.dialog->IsShown();
  });
  w.ClickRestore();
  EXPECT_TRUE(sawRestore);
  EXPECT_TRUE(timerRan);
  EXPECT_FALSE(enabledDuring);
  EXPECT_FALSE(closed);

  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_RESTORED));
  EXPECT_TRUE(w.dialog->Session().Restored());
  EXPECT_FALSE(w.RestoreEnabled());
  EXPECT_FALSE(w.dialog->RestoreTimerRunning());
  EXPECT_FALSE(w.plugged->Plugged());  // ejected: the result text stays
  auto* bar = dynamic_cast<CVeskProgressCtrl*>(w.dialog->FindWindow(CStUpdaterDlg::kProgressId));
  ASSERT_NE(bar, nullptr);
  EXPECT_GT(bar->GetRange().second, bar->GetRange().first);
  EXPECT_EQ(bar->GetPos(), bar->GetRange().second);
  EXPECT_FALSE(w.dialog->BuildText().empty());

  // Plugged in again, it is a player ready for another restore.
  w.Replug();
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
  EXPECT_TRUE(w.RestoreEnabled());
  EXPECT_FALSE(w.dialog->Session().Restored());
  EXPECT_EQ(bar->GetPos(), bar->GetRange().first);

  // After the restore, Escape ends the window.
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  w.dialog->GetEventHandler()->ProcessEvent(escape);
  EXPECT_TRUE(w.dialog->Ended());
  EXPECT_FALSE(w.dialog->IsShown());
  EXPECT_TRUE(w.desk.OthersUntouched());
}

TEST(UpdaterDialog, FaultsAsTheWindowShowsThem) {
  struct Row {
    const char* name;
    emu::Faults faults;
    StStatus code;
    bool phaseOneBox;  // the error box of the first phase, else the result text
    bool readyAgain;   // the player stayed, and what it did meanwhile made it ready
    std::uint32_t shown = 0;  // the result text's string, when it is not the failure's with the code
  };
  emu::Faults vanish;
  vanish.vanishAtCommand = 1;  // counted from the Restore click below
  emu::Faults eraseFails;
  eraseFails.failCommand = 0x07;
  emu::Faults veto;
  veto.ejectVeto = true;
  emu::Faults unlabelled;
  unlabelled.labelUnreadable = true;
  const Row rows[] = {
      {"vanished in the first phase", vanish, ST_ERR_DEVICE_LOST, true, false},
      {"media erase fails", eraseFails, ST_ERR_SCSI_COMMAND, false, false},
      {"eject vetoed", veto, ST_ERR_VOLUME_DISMOUNT, false, true},
      // Restored and ejected, only the label not set: said as such.
      {"label not set", unlabelled, ST_ERR_VOLUME_LABEL, false, false, IDS_RESTORED_LABEL_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WindowWorld w({}, true);
    ASSERT_TRUE(w.started);
    w.Show();
    ASSERT_TRUE(w.RestoreEnabled());
    emu::Faults faults = row.faults;
    if (faults.vanishAtCommand) faults.vanishAtCommand += w.emulated->CommandCount();
    w.emulated->SetFaults(faults);
    w.ClickRestore();
    EXPECT_FALSE(w.dialog->RestoreTimerRunning());  // stopped after a failed first phase too
    EXPECT_FALSE(w.dialog->Session().IsActive());
    if (row.phaseOneBox) {
      ASSERT_EQ(w.boxes.size(), 1u);
      std::wstring text, details;
      w.app->GetErrorText(row.code, text, details, false);
      EXPECT_EQ(w.boxes[0].text, text);
      EXPECT_EQ(w.boxes[0].caption, w.Text(IDS_WINDOW_TITLE));
      EXPECT_EQ(w.owners[0], w.dialog.get());  // owned by the window
      // The player left meanwhile: the window says so instead of "ready".
      EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_CONNECT_PLAYER));
      EXPECT_FALSE(w.dialog->Session().Restored());
    } else {
      EXPECT_TRUE(w.boxes.empty());
      EXPECT_EQ(w.dialog->MainMessage(), row.shown != 0 ? w.Text(row.shown) : Failed(w, row.code));
    }
    EXPECT_EQ(w.RestoreEnabled(), row.readyAgain);
    EXPECT_TRUE(w.desk.OthersUntouched());
  }
}

namespace {
// Every control of a template stands where it says, in dialog units of the
// window's font, and has its kind and visibility.
void ExpectTemplateLayout(wxWindow& window, const DialogTemplate& dialog) {
  EXPECT_EQ(window.GetClientSize(), window.ConvertDialogToPixels(wxSize(dialog.width, dialog.height)));
  for (const TemplateControl& c : dialog.controls) {
    SCOPED_TRACE(c.id);
    wxWindow* control = window.FindWindow(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetPosition(), window.ConvertDialogToPixels(wxPoint(c.x, c.y)));
    EXPECT_EQ(control->GetSize(), window.ConvertDialogToPixels(wxSize(c.width, c.height)));
    EXPECT_EQ(control->IsShown(), !c.hidden);
    switch (c.type) {
      case TemplateControlType::kButton:
      case TemplateControlType::kDefaultButton:
        EXPECT_NE(dynamic_cast<wxButton*>(control), nullptr);
        break;
      case TemplateControlType::kLeftText:
      case TemplateControlType::kCentredText:
        EXPECT_NE(dynamic_cast<wxStaticText*>(control), nullptr);
        EXPECT_EQ((control->GetWindowStyle() & wxALIGN_CENTRE_HORIZONTAL) != 0,
                  c.type == TemplateControlType::kCentredText);
        break;
      default:
        break;
    }
  }
}
}  // namespace

TEST(UpdaterDialog, TheControlsStandWhereTheTemplatePutsThem) {
  const DialogTemplate& main = WindowTemplate(kMainDialogTemplateId);
  const DialogTemplate& about = WindowTemplate(kAboutBoxTemplateId);
  // The templates the program carries.
  EXPECT_EQ(main.width, 254);
  EXPECT_EQ(main.height, 79);
  EXPECT_EQ(main.fontPointSize, 10);
  EXPECT_EQ(main.fontFace, "Tahoma");
  ASSERT_NE(FindTemplateControl(main, CStUpdaterDlg::kRestoreId), nullptr);
  EXPECT_TRUE(FindTemplateControl(main, CStUpdaterDlg::kRestoreId)->disabled);
  EXPECT_EQ(about.width, 251);
  EXPECT_EQ(about.fontPointSize, 10);
  // Neither carries the ids the window sets texts on to no effect.
  for (int id : {1007, 1008, 1013, 1015, 1016}) EXPECT_EQ(FindTemplateControl(main, id), nullptr) << id;

  wxSize restoreAt[2], okAt[2];
  int index = 0;
  for (int points : {main.fontPointSize, 16}) {
    SCOPED_TRACE(points);
    WindowWorld w({}, true, true, points);
    ASSERT_TRUE(w.started);
    CStUpdaterDlg& d = *w.dialog;
    EXPECT_EQ(d.GetFont().GetPointSize(), points);
    {
      SCOPED_TRACE("template 102");
      ExpectTemplateLayout(d, main);
    }
    // Before the window initialises itself, Restore is as the template
    // makes it: disabled.
    EXPECT_FALSE(d.FindWindow(CStUpdaterDlg::kRestoreId)->IsEnabled());
    restoreAt[index] = d.FindWindow(CStUpdaterDlg::kRestoreId)->GetSize();

    CAboutDlg box(&d, *w.app->Resource(), *w.app->Config(), 0, points);
    EXPECT_EQ(box.GetFont().GetPointSize(), points);
    {
      SCOPED_TRACE("template 100");
      ExpectTemplateLayout(box, about);
    }
    okAt[index] = box.FindWindow(CAboutDlg::kOkId)->GetSize();
    ++index;
  }
  // The unit is the font's: a larger font makes larger controls.
  EXPECT_GT(restoreAt[1].x, restoreAt[0].x);
  EXPECT_GT(restoreAt[1].y, restoreAt[0].y);
  EXPECT_GT(okAt[1].x, okAt[0].x);
  EXPECT_GT(okAt[1].y, okAt[0].y);
}

TEST(UpdaterDialog, TheAboutBoxOpensFromItsCommandOnly) {
  WindowWorld w({}, true);
  ASSERT_TRUE(w.started);
  w.Show();
  struct Seen {
    bool open = false;
    std::wstring title, name, version, notice;
    std::vector<wxPoint> positions;
  };
  auto watch = [&w](Seen& seen) {
    w.dialog->CallAfter([&seen] {
      for (wxWindow* window : wxTopLevelWindows) {
        auto* about = dynamic_cast<CAboutDlg*>(window);
        if (about == nullptr || !about->IsModal()) continue;
        seen.open = true;
        seen.title = about->GetTitle().ToStdWstring();
        seen.name = about->FindWindow(CAboutDlg::kNameId)->GetLabel().ToStdWstring();
        seen.version = about->FindWindow(CAboutDlg::kVersionId)->GetLabel().ToStdWstring();
        seen.notice = about->FindWindow(CAboutDlg::kNoticeId)->GetLabel().ToStdWstring();
        for (const TemplateControl& c : WindowTemplate(kAboutBoxTemplateId).controls) {
          seen.positions.push_back(about->FindWindow(c.id)->GetPosition() -
                                   about->ConvertDialogToPixels(wxPoint(c.x, c.y)));
        }
        about->EndModal(wxID_OK);
      }
    });
  };
  for (int command : {0x10, 0x11, 0x1F}) {
    SCOPED_TRACE(command);
    Seen seen;
    watch(seen);
    wxCommandEvent menu(wxEVT_MENU, command);
    w.dialog->GetEventHandler()->ProcessEvent(menu);
    ASSERT_TRUE(seen.open);
    EXPECT_EQ(seen.title, w.Text(IDS_ABOUT_TITLE));
    EXPECT_EQ(seen.name, w.Text(IDS_WINDOW_TITLE));
    EXPECT_EQ(seen.version, w.Text(IDS_VERSION_PREFIX) + CStResource::kUtilityVersion);
    EXPECT_FALSE(seen.notice.empty());
    for (const wxPoint& offset : seen.positions) EXPECT_EQ(offset, wxPoint(0, 0));
  }
  // The help command and others open nothing.
  for (int command : {0x20, 0x30}) {
    SCOPED_TRACE(command);
    Seen seen;
    watch(seen);
    w.dialog->OnSysCommand(command);
    WindowWorld::Events();
    EXPECT_FALSE(seen.open);
  }
}

TEST(UpdaterDialog, AutomaticModeRestoresAtOnceAndEndsOnlyWhenClosed) {
  WindowWorld w({}, true);
  ASSERT_TRUE(w.started);
  w.dialog->RunAutomatic();
  WindowWorld::Events();
  EXPECT_FALSE(w.dialog->IsModalRun());
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_RESTORED));
  EXPECT_TRUE(w.dialog->Session().Restored());
  EXPECT_TRUE(w.dialog->IsShown());
  EXPECT_FALSE(w.dialog->Ended());
  w.dialog->OnOK();
  EXPECT_TRUE(w.dialog->Ended());
  EXPECT_FALSE(w.dialog->IsShown());
}

TEST(UpdaterDialog, ASecondStartBringsTheFirstWindowForward) {
  TempDir folder;
  wxFrame window(nullptr, wxID_ANY, "first");
  EXPECT_FALSE(InstanceChannel::AskToBringForward(folder.Path().string()));  // nobody listens yet
  InstanceChannel channel;
  ASSERT_TRUE(channel.Listen(&window, folder.Path().string()));
  std::atomic<bool> forward{false}, done{false};
  std::thread second([&] {
    forward = InstanceChannel::AskToBringForward(folder.Path().string());
    done = true;
  });
  while (!done) channel.AnswerRequests();
  second.join();
  EXPECT_TRUE(forward.load());
  EXPECT_TRUE(window.IsShown());
}

TEST(UpdaterDialog, ThePictureInItsFrameAndTheIconWhenMinimised) {
  WindowWorld w({}, true);
  ASSERT_TRUE(w.started);
  w.Show();
  const wxSize client = w.dialog->GetClientSize();
  auto drawn = [&](bool minimised) {
    wxBitmap canvas(client.x, client.y, 24);
    {
      wxMemoryDC dc(canvas);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      w.dialog->Draw(dc, minimised);
    }
    return canvas.ConvertToImage();
  };
  const wxRect frame = w.dialog->PictureRect();
  EXPECT_EQ(frame.GetPosition(), w.dialog->ConvertDialogToPixels(wxPoint(7, 7)));
  const wxRect fitted = FitPicture(LoadDevicePicture(0).GetSize(), frame);
  ASSERT_FALSE(fitted.IsEmpty());
  const wxImage shown = drawn(false);
  // The player's body in the middle of the fitted picture, the cyan around
  // its rounded corner left white, nothing outside the frame.
  const wxPoint middle(fitted.x + fitted.width / 2, fitted.y + fitted.height / 2);
  EXPECT_NE(wxColour(shown.GetRed(middle.x, middle.y), shown.GetGreen(middle.x, middle.y),
                     shown.GetBlue(middle.x, middle.y)),
            *wxWHITE);
  EXPECT_EQ(wxColour(shown.GetRed(fitted.x, fitted.y), shown.GetGreen(fitted.x, fitted.y),
                     shown.GetBlue(fitted.x, fitted.y)),
            *wxWHITE);
  EXPECT_EQ(wxColour(shown.GetRed(client.x - 2, client.y - 2), shown.GetGreen(client.x - 2, client.y - 2),
                     shown.GetBlue(client.x - 2, client.y - 2)),
            *wxWHITE);
  // Minimised: only the icon, centred.
  const wxImage icon = drawn(true);
  const wxSize iconSize = CStUpdaterDlg::MinimisedIconSize();
  const wxPoint iconAt((client.x - iconSize.x + 1) / 2, (client.y - iconSize.y + 1) / 2);
  int left = client.x, top = client.y, right = -1, bottom = -1;
  for (int y = 0; y < client.y; ++y) {
    for (int x = 0; x < client.x; ++x) {
      if (icon.GetRed(x, y) == 255 && icon.GetGreen(x, y) == 255 && icon.GetBlue(x, y) == 255) continue;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0);
  // The icon's artwork stands inside its square, and reaches both of its
  // halves: it is drawn there, not elsewhere.
  EXPECT_GE(left, iconAt.x);
  EXPECT_GE(top, iconAt.y);
  EXPECT_LT(right, iconAt.x + iconSize.x);
  EXPECT_LT(bottom, iconAt.y + iconSize.y);
  EXPECT_LT(left, iconAt.x + iconSize.x / 2);
  EXPECT_GE(right, iconAt.x + iconSize.x / 2);
  EXPECT_LT(top, iconAt.y + iconSize.y / 2);
  EXPECT_GE(bottom, iconAt.y + iconSize.y / 2);
}

TEST(UpdaterDialog, AQuitRequestWaitsForTheRunningRestore) {
  WindowWorld w({}, true);
  ASSERT_TRUE(w.started);
  w.Show();
  bool endedDuring = true;
  w.dialog->CallAfter([&] {
    if (!w.dialog->Session().IsActive()) return;
    w.dialog->RequestQuit();
    endedDuring = w.dialog->Ended();
  });
  w.ClickRestore();
  EXPECT_FALSE(endedDuring);
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_RESTORED));
  EXPECT_TRUE(w.dialog->Ended());  // closed once the restore had ended

  WindowWorld idle({}, true);
  ASSERT_TRUE(idle.started);
  idle.Show();
  idle.dialog->RequestQuit();
  EXPECT_TRUE(idle.dialog->Ended());
}

TEST(UpdaterDialog, TheModalWindowEndsWithItsCommand) {
  WindowWorld w({}, true);
  ASSERT_TRUE(w.started);
  // Asked to end while it opens (the scan pumps the window's events before
  // the modal loop runs): it ends as soon as the loop runs.
  bool modal = false;
  w.dialog->CallAfter([&] {
    modal = w.dialog->IsModal();
    w.dialog->OnCancel();
  });
  EXPECT_EQ(w.dialog->RunModal(), wxID_CANCEL);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(w.dialog->IsModalRun());
  EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
  EXPECT_TRUE(w.dialog->Ended());
}

TEST(UpdaterDialog, TheWindowSpeaksTheUsersLanguage) {
  for (std::uint16_t language : {std::uint16_t{0x0407}, std::uint16_t{0x0411}, std::uint16_t{0x0419}}) {
    SCOPED_TRACE(language);
    WindowWorld w({}, true, true, 0, L"kivo", language);
    ASSERT_TRUE(w.started);
    w.Show();
    WindowWorld english({}, true);
    ASSERT_TRUE(english.started);
    EXPECT_EQ(w.dialog->GetTitle().ToStdWstring(), w.Text(IDS_WINDOW_TITLE));
    EXPECT_NE(w.Text(IDS_WINDOW_TITLE), english.Text(IDS_WINDOW_TITLE));
    EXPECT_EQ(w.dialog->MainMessage(), w.Text(IDS_PLAYER_READY));
    EXPECT_NE(w.Text(IDS_PLAYER_READY), english.Text(IDS_PLAYER_READY));
  }
}

namespace {

// While the window runs, a volume that appears starts no AutoPlay; once the
// window is closed with OK, the next one does again.
TEST(UpdaterDialog, NoAutoPlayWhileTheWindowRuns) {
  WindowWorld w({}, true, false);
  ASSERT_TRUE(w.started);
  w.Show();
  w.machine.Shell().ClearDecisions();
  w.plugged = std::make_unique<emu::PlayerWorld>(w.machine, w.emulated, L'E');
  WindowWorld::Events();
  std::vector<plat::sim::AutoplayDecision> decisions = w.machine.Shell().Decisions();
  ASSERT_FALSE(decisions.empty());
  for (const auto& d : decisions) {
    EXPECT_FALSE(d.started) << std::string(d.path.begin(), d.path.end());
    EXPECT_GE(d.cancellersAsked, 1);
  }

  w.dialog->OnOK();
  WindowWorld::Events();
  w.plugged.reset();
  w.machine.Shell().ClearDecisions();
  w.plugged = std::make_unique<emu::PlayerWorld>(w.machine, w.emulated, L'E');
  decisions = w.machine.Shell().Decisions();
  ASSERT_FALSE(decisions.empty());
  for (const auto& d : decisions) EXPECT_TRUE(d.started) << std::string(d.path.begin(), d.path.end());
}

}  // namespace

namespace {

// The usage box: the program's real name, and no line so long that the box
// wraps it, so that no option is split over two lines; broken only before
// an option, in every language.
TEST(UpdaterDialog, TheUsageBoxKeepsEachOptionOnOneLine) {
  for (std::uint16_t language : {std::uint16_t{0x0409}, std::uint16_t{0x0407}, std::uint16_t{0x0411},
                                 std::uint16_t{0x0419}, std::uint16_t{0x0804}}) {
    SCOPED_TRACE(language);
    WindowWorld w({}, true, true, 0, L"kivo", language);
    ASSERT_TRUE(w.started);
    std::wstring help;
    w.app->Resource()->LoadText(IDS_OPTION_HELP, help, false);
    WindowWorld asked({}, true, true, 0, L"-" + help, language);
    EXPECT_FALSE(asked.started);
    ASSERT_EQ(asked.boxes.size(), 1u);
    const std::wstring shown = asked.boxes[0].text;
    EXPECT_NE(shown.find(L"StUpdaterApp ["), std::wstring::npos) << plat::WideToUtf8(shown);
    EXPECT_EQ(shown.find(L".exe"), std::wstring::npos);
    std::wstring joined;
    std::size_t start = 0;
    while (start < shown.size()) {
      std::size_t end = shown.find(L'\n', start);
      if (end == std::wstring::npos) end = shown.size();
      const std::wstring line = shown.substr(start, end - start);
      SCOPED_TRACE(plat::WideToUtf8(line));
      EXPECT_EQ(std::count(line.begin(), line.end(), L'['), std::count(line.begin(), line.end(), L']'));
      int columns = 0;
      for (wchar_t c : line) columns += c >= 0x1100 ? 2 : 1;
      if (line.find(L" [") != std::wstring::npos) {
        EXPECT_LE(columns, kUsageColumns);
      }
      // A continuation line joins the one before it again with one blank.
      joined += line.rfind(L"    [", 0) == 0 ? L" " + line.substr(4) : (joined.empty() ? L"" : L"\n") + line;
      start = end + 1;
    }
    std::wstring usage;
    CStCmdLineProcessor(w.app->Config(), std::vector<std::wstring>{}).UsageText(usage, L"StUpdaterApp");
    EXPECT_EQ(joined, usage);
  }
}

}  // namespace
