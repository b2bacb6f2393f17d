// The machine of kvlive/ in this process. Each operation is the call the protocol command
// makes, followed by what every answer does: the recorded events handed over and forgotten,
// and the clock total read.
#include "kvhost/link.h"

#include "kvlive/machine.h"

namespace {

// kv_live's phoneme time when none is given; unused once the session is live, but the
// machine is made exactly as kv_live makes it.
constexpr double kPhonemeMs = 70.0;

class InProcessLink final : public Link {
public:
    explicit InProcessLink(Machine *m) : m_(m) { events.reserve(1024); }
    ~InProcessLink() override { machine_free(m_); }

    bool go_live() override {
        machine_go_live(m_);
        return answer();
    }
    bool set_ready(bool ready) override {
        machine_set_speech_ready(m_, ready ? 1 : 0);
        return answer();
    }
    bool run(uint64_t clocks) override {
        machine_run_cycles(m_, clocks);
        return answer();
    }
    bool queue_serial(const uint8_t *bytes, size_t count) override {
        if (count > 0) machine_queue_serial(m_, bytes, count);
        return answer();
    }
    bool press(uint8_t chord) override {
        machine_press_key(m_, chord);
        return answer();
    }
    int keys_waiting() const override { return m_->key_count - m_->key_next; }
    Machine *machine() override { return m_; }
    void quit() override {}

private:
    bool answer() {
        const EventRecord *ev;
        int n = machine_events(m_, &ev);
        for (int i = 0; i < n; ++i)
            events.push_back({static_cast<char>(ev[i].kind), ev[i].a,
                              static_cast<uint8_t>(ev[i].kind == 'W' ? ev[i].b : 0)});
        machine_clear_events(m_);
        cycles = machine_cycles(m_);
        return true;
    }

    Machine *m_;
};

}  // namespace

std::unique_ptr<Link> make_in_process_link(const LinkConfig &c, std::string &message) {
    char text[512];
    text[0] = '\0';
    Machine *m =
        machine_create(c.firmware.c_str(), c.state_in.empty() ? nullptr : c.state_in.c_str(),
                       kPhonemeMs, c.key_steps.data(), c.key_chords.data(),
                       static_cast<int>(c.key_steps.size()), text, sizeof text);
    if (!m) {
        message = text;
        return nullptr;
    }
    return std::make_unique<InProcessLink>(m);
}
