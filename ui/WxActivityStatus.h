#pragma once

#include "StatusLineText.h"
#include "StatusView.h"

#include <wx/dialog.h>

#include <functional>

class wxBitmapButton;
class wxGauge;
class wxPanel;
class wxStaticLine;
class wxStaticText;

namespace Ombrix::Sync {
class DesktopRunner;
}

// The small "Sync Status" window: the engine's status line with an activity bar, and below it
// the progress of a running folder job with a cancel button, shown only while a job reports.
// One instance lives from start-up to exit; its close box hides it.
class WxActivityStatus : public wxDialog, public Ombrix::Sync::StatusView {
public:
    static constexpr int ID_CANCEL_JOB = 22001;

    WxActivityStatus(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style, std::function<Ombrix::Sync::DesktopRunner*()> runner,
                     std::function<bool()> exiting);
    ~WxActivityStatus() override;

    void OnInit();

    // StatusView
    void runTimer() override;
    void initOfflineJob(const std::string& title, int range) override;
    void updateOfflineJob(const std::string& detail, int value) override;
    void pulseOfflineJob(const std::string& detail) override;
    void closeOfflineJob() override;

    void OnCancelOfflineJob(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    // What the window shows, for the tests.
    wxString statusLabel() const;
    bool activityBarShown() const;
    int activityBarMoves() const { return syncPulses_; }
    bool jobPartShown() const;
    wxString jobTitle() const;
    wxString jobDetail() const;
    int jobGaugeValue() const;
    int jobGaugeRange() const;

private:
    void fitToContent();
    // Keeps the whole window inside the work area of its display (near its lower right corner
    // at first), also after it grew.
    void placeInWorkArea(bool initial);

    std::function<Ombrix::Sync::DesktopRunner*()> runner_;
    std::function<bool()> exiting_;
    Ombrix::Sync::StatusLineText statusLine_;
    int syncPulses_ = 0;

    wxPanel* m_syncPanel = nullptr;
    wxStaticText* m_syncTitle = nullptr;
    wxStaticText* m_syncStatusText = nullptr;
    wxGauge* m_syncGauge = nullptr;
    wxPanel* m_offlinePanel = nullptr;
    wxStaticLine* m_offlineLine = nullptr;
    wxStaticText* m_offlineTitle = nullptr;
    wxStaticText* m_offlineText = nullptr;
    wxGauge* m_offlineGauge = nullptr;
    wxBitmapButton* m_offlineCancel = nullptr;
};
