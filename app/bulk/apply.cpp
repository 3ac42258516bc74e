/*
 * Applies one change plan to many cameras. hApply decodes and validates the request and collects
 * the listed cameras under the app mutex. It then starts a job and hands the work to a detached
 * thread, which gives forEachLimited the limit kParallelCameras. For each camera, CameraRun copies
 * the shared entry, then works through activation or a first ONVIF user, login and settings, the
 * address change, the wait for the camera, the deferred settings and the reboot, in that order.
 * Every step adds notes that become the status line, and any warning turns the state from "ok" to
 * "warn". CameraRun writes to the shared camera entry only with app_.mu held, and refreshes copy_
 * from it afterwards.
 */
#include "bulk/apply.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "bulk/brand.h"
#include "clients/httpc.h"
#include "clients/isapi.h"
#include "clients/soap.h"
#include "discovery/dhip_init.h"
#include "discovery/netif.h"
#include "discovery/sadp.h"
#include "shell/handlers.h"
#include "shell/http_io.h"
#include "shell/workers.h"

namespace {

// Separator between notes, in the status line and in the suffix that prefixNotes adds to error
// texts.
constexpr char kSep[] = " · ";
constexpr char kNotReachableMove[] =
    "Not reachable from this PC – put the PC in the camera's network";

std::string joinNotes(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += kSep;
    out += n;
  }
  return out;
}

std::string capitalised(std::string s) {
  // Only an ASCII lowercase first byte is changed, so "time synced · rebooting" becomes "Time
  // synced · rebooting", while a note that starts with a multi-byte character is left as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string dottedMask(int prefix) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 32 and above takes its own branch and 0
  // or less gives 0. For prefix 24: 0xFFFFFFFF >> 24 = 0xFF, and its complement is 0xFFFFFF00.
  uint32_t bits = prefix <= 0 ? 0 : (prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
  return uintToIP(bits);
}

// The working values of one camera's run and the steps that share them.
class CameraRun {
 public:
  // plan_ is kept by reference, so the Plan must outlive the run; hApply keeps it alive through a
  // shared_ptr held by the worker thread.
  CameraRun(App& app, CameraRef ref, std::string newIP, const Plan& plan)
      : app_(app), ref_(std::move(ref)), newIP_(std::move(newIP)), plan_(plan) {}

  ApplyOutcome run();

 private:
  // Probes copy_.IP, so after a move has refreshed copy_ the probe goes to the new address.
  bool tcpReachable() const {
    return tcpOpen(copy_.IP, copy_.HTTPPort, applylimits::kReachTimeout);
  }
  ApplyOutcome error(const std::string& text) const { return {"error", text}; }
  // Besides keeping the note, marks the run so that run() reports "warn" instead of "ok".
  void warn(std::string note) {
    notes_.push_back(std::move(note));
    warned_ = true;
  }

  std::optional<std::string> activate();
  void createOpenONVIFUser();
  std::optional<std::string> settings(const std::string& ip);
  std::optional<Error> changeAddress(bool reachable, bool& reboot);
  void reboot();

  App& app_;
  CameraRef ref_;
  std::string newIP_;
  const Plan& plan_;

  // Snapshot of the shared camera entry, read without the lock; it is refreshed under app_.mu
  // after each write to ref_.
  Camera copy_;
  // Set when app_.dupIP reports the camera's address as shared; such a camera counts as
  // unreachable, so only the MAC-based paths are used for it.
  bool duplicate_ = false;
  std::string user_;
  // The password that currently logs in; it changes after activation, a first ONVIF user, or a
  // password change or retry.
  std::string loginPass_;
  // The password a camera without one receives: NewPass when the plan changes passwords, otherwise
  // the login password.
  std::string firstPass_;
  std::vector<std::string> notes_;
  // Once true, settings neither retries with NewPass nor changes the password again.
  bool newPassInUse_ = false;
  bool warned_ = false;
  // Set at the end of a successful settings pass, so run() does not repeat it after the wait.
  bool settingsDone_ = false;
};

// Step 3: gives a factory-new camera its first password. An error text, or nothing.
std::optional<std::string> CameraRun::activate() {
  // A camera reported as not activated cannot be used without activation, so the whole run fails
  // here.
  if (!plan_.InitUser) {
    return "New camera – tick “Activate new cameras” (it has no password yet)";
  }
  bool reachable = !duplicate_ && tcpReachable();
  std::optional<Error> err;
  if (copy_.Proto == "hik") {
    if (reachable) {
      hikClient hik = newHik(copy_.IP, copy_.HTTPPort, "", "");
      // A failed HTTP activation is tried again over SADP when the MAC is known, and success there
      // clears the error.
      if (auto s = hik.Activate(firstPass_); !s) {
        err = s.error();
        if (!copy_.MAC.empty() && SadpActivate(copy_.MAC, firstPass_)) err.reset();
      }
    } else if (!copy_.MAC.empty()) {
      if (auto s = SadpActivate(copy_.MAC, firstPass_); !s) {
        err = Error::plain(friendly(s.error()) +
                           " – connect this PC to the camera's network (e.g. 192.168.1.200) and "
                           "activate one camera at a time");
      }
    } else {
      err = Error::plain("not reachable from this PC");
    }
  } else if (copy_.Proto == "dahua") {
    // Dahua activation goes by MAC only (DHIP), whether or not the camera is reachable over TCP.
    if (copy_.MAC.empty()) {
      err = Error::plain("camera MAC not known – click Scan Network again");
    } else if (auto s = DhipInitialize(copy_.MAC, firstPass_); !s) {
      err = s.error();
    }
  } else {
    // Any other protocol gets an ONVIF user created without credentials; the clock-sync result is
    // ignored.
    soapClient soap = newSoapClient(copy_.XAddr, Creds{}, applylimits::kSoapTimeout);
    (void)soap.SyncClock();
    if (auto s = soap.CreateUser(user_, firstPass_); !s) err = s.error();
  }
  if (err) return "Activation failed: " + friendly(*err);

  // Hikvision and Dahua activation set up the admin account, so later logins use "admin"; ONVIF
  // keeps the plan's user.
  if (copy_.Proto == "hik" || copy_.Proto == "dahua") user_ = "admin";
  loginPass_ = firstPass_;
  // Stops settings from changing the password again; firstPass_ already is NewPass when a change
  // was planned.
  newPassInUse_ = true;
  {
    std::lock_guard lock(app_.mu);
    ref_->Activated = "yes";
    copy_.Activated = "yes";
  }
  notes_.push_back("activated (user " + user_ + ")");
  std::this_thread::sleep_for(applylimits::kAfterActivation);
  return std::nullopt;
}

// Step 4: an ONVIF camera that answered without a login gets its first user.
void CameraRun::createOpenONVIFUser() {
  soapClient soap = newSoapClient(copy_.XAddr, Creds{}, applylimits::kSoapTimeout);
  (void)soap.SyncClock();
  // A failure is silent: no note and no warning, and the run continues with the plan's login
  // password.
  if (!soap.CreateUser(user_, firstPass_)) return;
  loginPass_ = firstPass_;
  newPassInUse_ = true;
  notes_.push_back("admin user created");
  std::this_thread::sleep_for(applylimits::kAfterFirstUser);
}

// Logs in at `ip`, reads the device information, sets the clock and changes the
// password. A failure text, or nothing.
std::optional<std::string> CameraRun::settings(const std::string& ip) {
  auto cl = clientFor(copy_, ip, user_, loginPass_);
  auto id = cl->Info();
  // When the login is refused and a change is planned but not yet made, NewPass is tried: the
  // password may already have been changed, for example by an earlier run. On success it becomes
  // the login password.
  if (!id && authFailed(id.error()) && plan_.ChangePass && !newPassInUse_) {
    auto retry = clientFor(copy_, ip, user_, plan_.NewPass);
    if (auto second = retry->Info()) {
      cl = std::move(retry);
      id = std::move(second);
      loginPass_ = plan_.NewPass;
      newPassInUse_ = true;
      notes_.push_back("password was already set");
    }
  }
  if (!id) return friendly(id.error());
  {
    std::lock_guard lock(app_.mu);
    // Fills the shared entry from the device information; a MAC is only taken when none is known
    // yet.
    App::fillInfo(*ref_, id->info);
    if (!id->mac.empty() && ref_->MAC.empty()) ref_->MAC = id->mac;
    copy_ = *ref_;
  }
  // A failed clock setting only warns, while a failed password change ends the run.
  if (plan_.SyncTime) {
    if (auto s = cl->SetTime(plan_.TZ)) {
      notes_.push_back("time synced");
    } else {
      warn("time not set (" + shortError(s.error()) + ")");
    }
  }
  if (plan_.ChangePass && !newPassInUse_) {
    if (auto s = cl->SetPassword(user_, loginPass_, plan_.NewPass); !s) {
      return "Password change failed: " + friendly(s.error());
    }
    loginPass_ = plan_.NewPass;
    newPassInUse_ = true;
    notes_.push_back("password changed");
    std::this_thread::sleep_for(applylimits::kAfterPasswordChange);
  }
  settingsDone_ = true;
  return std::nullopt;
}

// Step 7.2: the address change by protocol and reachability. The remaining error, if any.
std::optional<Error> CameraRun::changeAddress(bool reachable, bool& reboot) {
  std::string mask = dottedMask(plan_.prefix);
  bool macKnown = !copy_.MAC.empty();
  // SADP network change, authenticated with the current login password.
  auto viaSadp = [&]() -> std::optional<Error> {
    sadpDevice dev;
    dev.MAC = copy_.MAC;
    dev.CmdPort = copy_.CmdPort;
    auto s = SadpSetNetwork(dev, loginPass_, newIP_, mask, plan_.Gateway);
    if (!s) return s.error();
    return std::nullopt;
  };

  // Dahua with a known MAC tries DHIP first and falls back to HTTP only when the camera is
  // reachable. A network error from the HTTP call counts as success, and this path never requests
  // a reboot.
  if (copy_.Proto == "dahua" && macKnown) {
    dhipDevice dev;
    dev.MAC = copy_.MAC;
    dev.HTTPPort = copy_.HTTPPort;
    auto s = DhipSetNetwork(dev, user_, loginPass_, newIP_, mask, plan_.Gateway);
    if (s) return std::nullopt;
    if (!reachable) return s.error();
    auto r = clientFor(copy_, copy_.IP, user_, loginPass_)
                 ->SetIP(newIP_, mask, plan_.prefix, plan_.Gateway, plan_.DNS);
    if (r.error && !isNetErr(*r.error)) return r.error;
    return std::nullopt;
  }
  // A network error counts as success. Any other error except a login failure falls back to SADP
  // when the MAC is known; a login failure is returned as it is.
  if (copy_.Proto == "hik" && reachable) {
    auto r = clientFor(copy_, copy_.IP, user_, loginPass_)
                 ->SetIP(newIP_, mask, plan_.prefix, plan_.Gateway, plan_.DNS);
    reboot = r.reboot;
    if (!r.error || isNetErr(*r.error)) return std::nullopt;
    if (!authFailed(*r.error) && macKnown) return viaSadp();
    return r.error;
  }
  // Hikvision cameras that are unreachable but have a known MAC go over SADP only.
  if (copy_.Proto == "hik" && macKnown) return viaSadp();
  // Reachable cameras of any other kind; the caller handles the unreachable ones.
  auto r = clientFor(copy_, copy_.IP, user_, loginPass_)
               ->SetIP(newIP_, mask, plan_.prefix, plan_.Gateway, plan_.DNS);
  reboot = r.reboot;
  // A partial error means the address changed but the gateway or DNS did not, so it becomes a
  // warning.
  if (r.error && r.error->isPartial()) {
    warn(r.error->message);
    return std::nullopt;
  }
  return r.error;
}

// Step 12: reboots over HTTP, or over SADP when HTTP cannot reach a Hikvision camera.
void CameraRun::reboot() {
  std::optional<Error> err;
  if (tcpReachable()) {
    // A network error during the reboot request is not counted as a failure.
    if (auto s = clientFor(copy_, copy_.IP, user_, loginPass_)->Reboot(); !s && !isNetErr(s.error())) {
      err = s.error();
    }
  } else if (copy_.Proto == "hik" && !copy_.MAC.empty()) {
    if (auto s = SadpReboot(copy_.MAC, loginPass_); !s) err = s.error();
  } else {
    err = Error::plain("camera not reachable");
  }
  // A failed reboot only warns; the run's earlier results stand.
  if (err) {
    warn("reboot not done (" + shortError(*err) + ")");
  } else {
    notes_.push_back("rebooting");
  }
}

ApplyOutcome CameraRun::run() {
  {
    // Snapshot and duplicate check under one lock, so both see the same state of the list.
    std::lock_guard lock(app_.mu);
    copy_ = *ref_;
    duplicate_ = app_.dupIP(*ref_);
  }
  user_ = plan_.creds.User;
  loginPass_ = plan_.creds.Pass;
  // With ChangePass and NewPass "Abc12345", a factory-new camera is activated straight with
  // "Abc12345" and no later change is needed.
  firstPass_ = plan_.ChangePass ? plan_.NewPass : loginPass_;

  if (copy_.Activated == "no") {
    if (auto failure = activate()) return error(*failure);
  } else if (plan_.InitUser && copy_.Activated.empty() && copy_.Proto == "onvif" &&
             copy_.State == "open") {
    createOpenONVIFUser();
  }

  // Checked after activation, so a camera just activated over SADP or DHIP is probed again.
  bool reachable = !duplicate_ && tcpReachable();
  if (reachable) {
    // The error text keeps the notes so far, e.g. "Wrong username or password (or camera locked
    // after failed logins) · activated (user admin)".
    if (auto failure = settings(copy_.IP)) return error(*failure + prefixNotes(notes_));
  }

  bool moved = false;
  bool rebootRequired = false;
  bool wantMove = plan_.SetIP && !newIP_.empty() && newIP_ != copy_.IP;
  if (wantMove) {
    // An unreachable camera can only be moved by MAC, which works just for Dahua and Hikvision.
    if (!reachable && !((copy_.Proto == "dahua" || copy_.Proto == "hik") && !copy_.MAC.empty())) {
      return error(kNotReachableMove + prefixNotes(notes_));
    }
    if (auto err = changeAddress(reachable, rebootRequired)) {
      return error("IP change failed: " + friendly(*err) + prefixNotes(notes_));
    }
    std::string oldIP;
    {
      // The shared entry takes the new IP, and the ONVIF address gets the new host, before copy_
      // is refreshed; from here on every probe and client targets the new IP.
      std::lock_guard lock(app_.mu);
      oldIP = ref_->IP;
      ref_->OldIP = ref_->IP;
      ref_->XAddr = withHost(ref_->XAddr, newIP_);
      ref_->IP = newIP_;
      copy_ = *ref_;
    }
    // Placed first so that the status line opens with the address change.
    notes_.insert(notes_.begin(), "IP changed " + oldIP + " → " + newIP_);
    moved = true;
  } else if (plan_.SetIP && reachable && !plan_.Gateway.empty() && copy_.Proto == "onvif") {
    soapClient soap = newSoapClient(
        copy_.XAddr.empty() ? "http://" + copy_.IP + "/onvif/device_service" : copy_.XAddr,
        Creds{user_, loginPass_}, applylimits::kSoapTimeout);
    (void)soap.SyncClock();
    if (auto s = soap.SetGateway(plan_.Gateway); !s) {
      warn("gateway not set (" + shortError(s.error()) + ")");
    }
  }

  // True only when the camera was unreachable at the start (settings fails the run otherwise) and
  // a clock or password change is still owed.
  bool pending =
      !settingsDone_ && (plan_.SyncTime || (plan_.ChangePass && !newPassInUse_));
  bool cameBack = false;
  if (moved || pending) {
    cameBack = waitReachable(copy_.IP, copy_.HTTPPort,
                             pending ? applylimits::kComeBackPending : applylimits::kComeBack);
  }
  if (pending) {
    if (cameBack) {
      // A failure after the wait only warns, because the address may already have changed.
      if (auto failure = settings(copy_.IP)) warn(*failure);
    } else {
      if (plan_.ChangePass && !newPassInUse_) {
        notes_.push_back("password NOT changed – camera not reachable from this PC");
      }
      if (plan_.SyncTime) notes_.push_back("time not set – camera not reachable from this PC");
      warned_ = true;
    }
  }

  bool rebooting = rebootRequired || plan_.Reboot;
  if (rebooting) reboot();

  // A reboot covers the silence of a moved camera, so no note is added then. Otherwise the note
  // says whether the new IP lies in one of this PC's networks.
  if (moved && !cameBack && !rebooting) {
    notes_.push_back(inLocalNet(newIP_)
                         ? "new IP not answering yet – the camera may be restarting"
                         : "new IP is outside this PC's network – change the PC IP to reach it");
  }
  if (notes_.empty()) notes_.push_back("no changes needed");
  // Warnings give "warn" even when everything was done.
  return {warned_ ? "warn" : "ok", capitalised(joinNotes(notes_))};
}

}  // namespace

ApplyOutcome applyOne(App& app, const CameraRef& cam, const std::string& newIP,
                      const Plan& plan) {
  return CameraRun(app, cam, newIP, plan).run();
}

bool isNetErr(const Error& err) {
  // An HTTP reply anywhere in the chain means the camera answered, whatever the text says.
  if (err.find(Error::Kind::kHTTP) != nullptr) return false;
  static constexpr std::array<std::string_view, 6> kMarks = {
      "no reply", "connection reset", "EOF", "refused", "unreachable", "forcibly closed"};
  // Case-sensitive substring match: "connection refused" matches, "Connection Refused" does not.
  return std::any_of(kMarks.begin(), kMarks.end(), [&](std::string_view m) {
    return err.message.find(m) != std::string::npos;
  });
}

std::string shortError(const Error& err) {
  // A SOAP not-authorized fault anywhere in the chain wins over the message text.
  if (const Error* soap = err.find(Error::Kind::kSoap); soap && soap->soap.notAuthorized()) {
    return "not authorized";
  }
  // The cut is by bytes, so it can split a multi-byte character.
  if (err.message.size() > 80) return err.message.substr(0, 80) + "…";
  return err.message;
}

std::string prefixNotes(const std::vector<std::string>& notes) {
  if (notes.empty()) return "";
  return kSep + joinNotes(notes);
}

void hApply(App& app, const httplib::Request& req, httplib::Response& res) {
  // A body that does not decode is refused with 400 before anything is checked.
  auto decoded = Plan::fromJSON(req.body);
  if (!decoded) {
    writeErr(res, 400, "Invalid request.");
    return;
  }
  auto plan = std::make_shared<Plan>(std::move(*decoded));
  // Validate also fills the plan's prefix and default time zone, so it must run before any camera
  // is touched.
  if (auto valid = plan->Validate(); !valid) {
    writeErr(res, 400, valid.error().message);
    return;
  }
  struct Work {
    CameraRef cam;
    std::string newIP;
  };
  std::vector<Work> jobs;
  {
    std::lock_guard lock(app.mu);
    for (const PlanItem& item : plan->Items) {
      // Items whose ID is not in the list are skipped without error; the job counts only the
      // cameras that were found.
      if (CameraRef c = app.find(item.ID)) jobs.push_back({c, item.NewIP});
    }
  }
  if (auto started = app.startJob("apply", static_cast<int>(jobs.size())); !started) {
    writeErr(res, 409, started.error().message);
    return;
  }
  // The thread is detached, so app must outlive it; the shared_ptr keeps the Plan alive, which
  // CameraRun holds by reference.
  std::thread([&app, plan, jobs = std::move(jobs)] {
    forEachLimited<Work>(jobs, applylimits::kParallelCameras, [&](const Work& w) {
      app.set(w.cam, "busy", "Working…");
      ApplyOutcome out = applyOne(app, w.cam, w.newIP, *plan);
      app.set(w.cam, out.state, out.status);
      // Both "ok" and "warn" count as succeeded.
      app.tick(out.state != "error");
    });
    app.finishJob([](const Job& job) {
      return "Done: " + std::to_string(job.OK) + " succeeded, " + std::to_string(job.Failed) +
             " failed.";
    });
  }).detach();
  // The reply is sent before any camera is worked on; progress goes through the job state.
  writeOK(res);
}
