#include "core/host_gate.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"

namespace tarnwick {

std::string gateHostKey(const URLParts& url) {
  return toLowerASCII(hostOfAuthority(url.authority));
}

std::string gateHostKey(std::string_view url) { return gateHostKey(splitURL(url)); }

// --- Retry-After

namespace {

using namespace std::chrono;

// More than any real pause: a longer one is read as this, and the count cannot overflow.
constexpr int64_t longestDelaySeconds = 1LL << 31;

constexpr std::array<std::string_view, 7> dayNames = {"Mon", "Tue", "Wed", "Thu",
                                                      "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> longDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads an HTTP-date from the front; every step fails once one has failed.
struct DateReader {
  std::string_view rest;
  bool good = true;

  void literal(std::string_view text) {
    good = good && rest.substr(0, text.size()) == text;
    if (good) rest.remove_prefix(text.size());
  }
  int digits(size_t count) {
    int value = 0;
    for (size_t i = 0; good && i < count; ++i) {
      good = i < rest.size() && rest[i] >= '0' && rest[i] <= '9';
      if (good) value = value * 10 + (rest[i] - '0');
    }
    if (good) rest.remove_prefix(count);
    return value;
  }
  // The index of the name `rest` starts with; HTTP-dates are case-sensitive.
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; good && i < N; ++i) {
      if (rest.starts_with(names[i])) {
        rest.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    good = false;
    return 0;
  }
  seconds timeOfDay() {
    int hour = digits(2);
    literal(":");
    int minute = digits(2);
    literal(":");
    int second = digits(2);
    good = good && hour <= 23 && minute <= 59 && second <= 60;  // 60: a leap second
    return hours(hour) + minutes(minute) + seconds(second);
  }
};

std::optional<sys_seconds> dateAt(const DateReader& reader, int yearNumber, int monthIndex,
                                  int dayNumber, seconds timeOfDay) {
  year_month_day date{year(yearNumber), month(static_cast<unsigned>(monthIndex + 1)),
                      day(static_cast<unsigned>(dayNumber))};
  if (!reader.good || !reader.rest.empty() || !date.ok()) return std::nullopt;
  return sys_days(date) + timeOfDay;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> imfFixdate(std::string_view text) {
  DateReader r{text};
  r.name(dayNames);
  r.literal(", ");
  int dayNumber = r.digits(2);
  r.literal(" ");
  int monthIndex = r.name(monthNames);
  r.literal(" ");
  int yearNumber = r.digits(4);
  r.literal(" ");
  seconds time = r.timeOfDay();
  r.literal(" GMT");
  return dateAt(r, yearNumber, monthIndex, dayNumber, time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT". A two-digit year more than 50 years ahead of `thisYear`
// is the latest year before it with those digits (RFC 9110, 5.6.7).
std::optional<sys_seconds> rfc850Date(std::string_view text, int thisYear) {
  DateReader r{text};
  r.name(longDayNames);
  r.literal(", ");
  int dayNumber = r.digits(2);
  r.literal("-");
  int monthIndex = r.name(monthNames);
  r.literal("-");
  int twoDigits = r.digits(2);
  r.literal(" ");
  seconds time = r.timeOfDay();
  r.literal(" GMT");
  int yearNumber = thisYear - thisYear % 100 + twoDigits;
  if (yearNumber > thisYear + 50) yearNumber -= 100;
  return dateAt(r, yearNumber, monthIndex, dayNumber, time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> asctimeDate(std::string_view text) {
  DateReader r{text};
  r.name(dayNames);
  r.literal(" ");
  int monthIndex = r.name(monthNames);
  r.literal(" ");
  int dayNumber = 0;
  if (r.rest.substr(0, 1) == " ") {
    r.literal(" ");
    dayNumber = r.digits(1);
  } else {
    dayNumber = r.digits(2);
  }
  r.literal(" ");
  seconds time = r.timeOfDay();
  r.literal(" ");
  int yearNumber = r.digits(4);
  return dateAt(r, yearNumber, monthIndex, dayNumber, time);
}

std::optional<int64_t> delaySeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(longestDelaySeconds, value * 10 + (c - '0'));
  }
  return value;
}

}  // namespace

std::optional<seconds> parseRetryAfter(std::string_view value, system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (std::optional<int64_t> delay = delaySeconds(value)) return seconds(*delay);

  int thisYear = static_cast<int>(year_month_day(floor<days>(now)).year());
  std::optional<sys_seconds> date = imfFixdate(value);
  if (!date) date = rfc850Date(value, thisYear);
  if (!date) date = asctimeDate(value);
  if (!date) return std::nullopt;
  return std::max(seconds(0), ceil<seconds>(*date - now));
}

// --- The gate

HostGate::Ticket::Ticket(Ticket&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), host_(std::move(other.host_)) {}

HostGate::Ticket::~Ticket() {
  if (gate_) gate_->close(host_);
}

HostGate::Entry HostGate::enter(const std::string& host, std::chrono::milliseconds longestWait) {
  std::unique_lock lock(mu_);
  forgetIdleSlots(Clock::now());
  const uint64_t number = ++entries_;
  hosts_[host].waiting.push_back(number);
  for (;;) {
    // Looked up again after every wait: `forgetIdleSlots` never forgets a slot with a line.
    Slot& slot = hosts_[host];
    Clock::time_point now = Clock::now();
    if (slot.heldUntil > now + longestWait) {
      slot.waiting.erase(std::find(slot.waiting.begin(), slot.waiting.end(), number));
      changed_.notify_all();  // the next in line may be first now
      return Entry{std::nullopt, slot.heldUntil};
    }
    if (slot.waiting.front() != number || slot.open) {
      changed_.wait(lock);
      continue;
    }
    Clock::time_point startAt = std::max(slot.nextStart, slot.heldUntil);
    if (startAt > now) {
      changed_.wait_until(lock, startAt);
      continue;
    }
    slot.waiting.pop_front();
    slot.open = true;
    slot.nextStart = now + gap_;
    return Entry{Ticket(*this, host), {}};
  }
}

void HostGate::hold(const std::string& host, Clock::time_point until) {
  std::lock_guard lock(mu_);
  Slot& slot = hosts_[host];
  if (until <= slot.heldUntil) return;
  slot.heldUntil = until;
  changed_.notify_all();  // entries waiting in line may have to be refused now
}

void HostGate::close(const std::string& host) {
  std::lock_guard lock(mu_);
  Slot& slot = hosts_[host];
  slot.open = false;
  // The gap counts from the end as well: a request that took long to reach the host (a new
  // connection, a handshake, a proxy) must not arrive there less than a gap after the last.
  slot.nextStart = std::max(slot.nextStart, Clock::now() + gap_);
  changed_.notify_all();
}

void HostGate::forgetIdleSlots(Clock::time_point now) {
  if (hosts_.size() < forgetAt_) return;
  std::erase_if(hosts_, [&](const auto& entry) {
    const Slot& slot = entry.second;
    return !slot.open && slot.waiting.empty() && slot.nextStart <= now && slot.heldUntil <= now;
  });
  // The slots still in use are looked at again only once as many more have come.
  forgetAt_ = std::max(manySlots, 2 * hosts_.size());
}

}  // namespace tarnwick
