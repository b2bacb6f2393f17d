#include "phonemix/run.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "phonemix/clones.h"
#include "phonemix/engine.h"
#include "phonemix/tick.h"

namespace phonemix {

namespace {

// Ticks computed together in a batch (see run()).
constexpr int kBatch = kBatchTicks;

// A run's progress on the oversampled grid: the open value (the instance's accumulators, held in
// locals while the run lasts) and the count of values produced and outputs written.
struct Grid {
    double e;      // oversampled period
    double e_inv;  // its inverse: a value is its area times e_inv
    double acc_time, acc_value;
    long long produced = 0;
    long long wanted;  // oversampled values this run asks for
    double *out;
    int written = 0;
    int room;

    // Adds t held for the part of u that fits into the open value (all of u when it ends
    // inside), and hands the value to `put` when it is full. The tolerance absorbs rounding in
    // the accumulated time, so a value that is complete up to rounding is not left open for a
    // vanishing remainder. Every grid value is made here, or as integrate() makes whole ones.
    template <typename Put>
    [[gnu::always_inline]] void partial(double t, double &u, Put &put) {
        const double dt = std::min(e - acc_time, u);
        acc_time += dt;
        acc_value += t * dt;
        u -= dt;
        if (acc_time >= e - 1e-15) {
            put(acc_value * e_inv);
            acc_time = 0.0;
            acc_value = 0.0;
        }
    }

    // t held for u seconds, where the run's last value lies beyond: the open value, the whole
    // intervals, the next value. A whole interval is partial() into an empty value (dt = e),
    // so all of them are the same value, made once.
    template <typename Put>
    [[gnu::always_inline]] void integrate(double t, double u, Put &put) {
        if (u < e - acc_time) {
            // The usual case when ticks are shorter than grid intervals: all of u goes into
            // the open value.
            partial(t, u, put);
            return;
        }
        if (acc_time != 0.0 || u < e) partial(t, u, put);
        if (u >= e && acc_time == 0.0) {
            const double whole = (0.0 + t * e) * e_inv;
            do {
                put(whole);
                u -= e;
            } while (u >= e);
        }
        if (u > 0) partial(t, u, put);
    }
};

// Appends grid values to the decimator's block in place, through its cursor, and decimates
// each block that fills. The values produced so far are the grid's count plus those appended
// since the writer was made; finish() hands the block back and brings the count up to date.
class BlockWriter {
public:
    BlockWriter(Decimator &d, Grid &g)
        : d_(d), g_(g), c_(d.cursor()), at_(c_.at), from_(c_.at), rev_(c_.rev - c_.at) {}

    [[gnu::always_inline]] void operator()(double v) {
        c_.fwd[at_] = v;
        *rev_ = v;
        --rev_;
        if (++at_ == Decimator::kBlock) {
            g_.produced += at_ - from_;
            g_.written += d_.take(Decimator::kBlock, g_.out + g_.written, g_.room - g_.written);
            at_ = from_ = 0;
            rev_ = c_.rev;
        }
    }

    long long produced() const { return g_.produced + (at_ - from_); }

    void finish() {
        g_.produced += at_ - from_;
        from_ = at_;
        g_.written += d_.take(static_cast<int>(at_), g_.out + g_.written, g_.room - g_.written);
    }

private:
    Decimator &d_;
    Grid &g_;
    const Decimator::Cursor c_;
    std::ptrdiff_t at_, from_;  // the block's count now and when the writer began
    double *rev_;
};

// Integrates value t held for u seconds onto the oversampled grid. Returns true when the run's
// last value completed with part of u left over; that part is carried to the next run.
// `clear` says that the run's last value lies beyond this stretch of time, which then needs
// no checks on the way.
[[gnu::always_inline]] inline bool emit(Phonemix &p, Grid &g, double t, double u, bool clear) {
    BlockWriter put(p.decim, g);
    bool carried = false;
    if (clear) {
        g.integrate(t, u, put);
    } else {
        while (u > 0) {
            if (put.produced() >= g.wanted) {
                p.held_value = t;
                p.carry_time = u;
                carried = true;
                break;
            }
            g.partial(t, u, put);
        }
    }
    put.finish();
    return carried;
}

// emit() for a batch of ticks of period o, values t[0..count), none of which can complete the
// run's last value.
[[gnu::always_inline]] inline void emit_batch(Phonemix &p, Grid &g, const double *t, int count,
                                              double o) {
    BlockWriter put(p.decim, g);
    for (int i = 0; i < count; ++i) g.integrate(t[i], o, put);
    put.finish();
}

// run(), compiled for AVX2 as well: the ticks' filter lanes and the sources take most of a run,
// and they run in vectors of four and three-operand forms there. (Internal, so that the
// loader's selector of the copies stays out of the library's exports.)
PHONEMIX_CLONES int run_loop(Phonemix &p, int n, double *out, bool until_request) {
    Grid g{.e = p.e,
           .e_inv = p.e_inv,
           .acc_time = p.acc_time,
           .acc_value = p.acc_value,
           .wanted = static_cast<long long>(n) * p.decim.factor(),
           .out = out,
           .room = n > 0 ? n : 0};
    bool stopped = false;
    if (p.carry_time > 0) {
        const double carried = p.carry_time;
        p.carry_time = 0.0;
        stopped = emit(p, g, p.held_value, carried, false);
    } else if (g.wanted < 1) {
        return 0;
    }
    if (!stopped) {
        FilterLanes lanes;
        lanes.load(p.formant, p.noise_filter, p.noise_filter_on);
        // Values produced before which a tick cannot complete the run's last one (a tick of
        // period o completes at most o / e + 2 values), and a bound on what one tick completes.
        double clear_for = -1.0;
        long long clear_below = 0, per_tick = 1;
        // A steady stretch that the last batch ended in (its first halves filled the batch):
        // nothing but the second halves and the output came between, so it still holds.
        bool steady = false;
        SteadyStretch stretch;
        while (g.produced < g.wanted) {
            if (p.replay_pending) replay(p);
            // While a phoneme runs, neither its end nor an early request: no request.
            if (until_request && (p.done || p.early_request) && request(p)) break;
            const double o = cached_tick_period(p);
            if (o != clear_for) {
                clear_for = o;
                const double span = o * g.e_inv;
                if (span < 1e15) {
                    per_tick = static_cast<long long>(span) + 3;
                    clear_below = g.wanted - per_tick - 1;
                } else {
                    clear_below = 0;  // nothing is clear
                }
            }
            const long long ahead = clear_below - g.produced;
            if (!in_standby(p) && ahead > 0) {
                // Active ticks that cannot end the run go in batches: the first halves of
                // several ticks, then their second halves, then their output. The filter
                // chains of consecutive ticks are then close enough for the processor to
                // overlap them. A batch ends where the next tick would need the run loop (a
                // replay, a request) and at the second redesign of F1..F3: the lanes take a
                // redesign before that tick's second half, the first from a copy of the
                // sections made when it happened, the second from the sections themselves.
                const int most =
                    static_cast<int>(std::min<long long>(kBatch, (ahead - 1) / per_tick + 1));
                TickInput in[kBatch];
                double t[kBatch];
                int count = 0, redesign_at = -1, second_at = -1;
                Resonator redesigned[3];
                const TickTiming &tt = tick_timing(p, o);  // nothing in a batch changes it
                for (;;) {
                    if (steady) {
                        count += steady_ticks(p, o, stretch, in + count, most - count);
                        if (count == most) break;  // the stretch goes on in the next batch
                        steady = false;
                    }
                    if (tick_control(p, o, tt, in[count])) {
                        if (redesign_at >= 0) {
                            second_at = count;
                        } else {
                            redesign_at = count;
                            for (int k = 0; k < 3; ++k) redesigned[k] = p.formant[k];
                        }
                    }
                    ++count;
                    if (second_at >= 0 || count == most || p.replay_pending) break;
                    if (until_request && (p.done || p.early_request) && request(p)) break;
                    steady = steady_from(p, o, tt, stretch);
                }
                // The second halves in at most three stretches, each after its redesign; the
                // first redesign inside the first stretch where it fits.
                struct Part {
                    int from, to, at;
                    const Resonator *reload;
                };
                Part parts[3];
                int n_parts = 0;
                const int end = second_at >= 0 ? second_at : count;
                if (redesign_at < 0) {
                    parts[n_parts++] = {0, end, -1, nullptr};
                } else if (tick_signals_fit(end, redesign_at)) {
                    parts[n_parts++] = {0, end, redesign_at, nullptr};
                } else {
                    parts[n_parts++] = {0, redesign_at, -1, nullptr};
                    parts[n_parts++] = {redesign_at, end, -1, redesigned};
                }
                if (second_at >= 0) parts[n_parts++] = {second_at, count, -1, p.formant};
                for (int k = 0; k < n_parts; ++k) {
                    const Part &q = parts[k];
                    if (q.reload) lanes.reload_variable(q.reload);
                    tick_signals(p, lanes, in + q.from, q.to - q.from, t + q.from, q.at,
                                 redesigned);
                }
                // The clock first: its additions then overlap the chain of the batch's grid.
                double total = p.total_time;
#pragma GCC unroll 8
                for (int i = 0; i < count; ++i) total += o;
                p.total_time = total;
                emit_batch(p, g, t, count, o);
                continue;
            }
            steady = false;
            const double t = in_standby(p) ? standby_tick(p) : tick_active(p, o, lanes);
            const bool carried = emit(p, g, t, o, g.produced < clear_below);
            p.total_time += o;
            if (carried) break;
        }
        lanes.store(p.formant, p.noise_filter);
    }
    p.acc_time = g.acc_time;
    p.acc_value = g.acc_value;
    g.written += p.decim.flush(out + g.written, g.room - g.written);
    return g.written;
}

}  // namespace

int run(Phonemix &p, int n, double *out, bool until_request) {
    return run_loop(p, n, out, until_request);
}

void skip(Phonemix &p, double x) {
    if (!(x > 0)) return;
    if (p.replay_pending) replay(p);
    bool requeue = false;
    const bool active = !in_standby(p) && p.mode >= 0;
    const PhonemixParams &k = p.params;
    if (active) {
        const double frame = frame_time(p);
        const double scale = duration_scale(p);
        const double el = p.elapsed;
        const double dur = p.duration;
        bool end_check = true;
        // Stop at the early request that the release or burst point would raise.
        auto early_stop = [&](double lead) {
            if (p.mode > 0 && !p.early_request && !p.done) {
                const double t = dur - lead * frame * scale - k.request_lead * frame * scale - el;
                if (x >= t) {
                    p.early_request = 1;
                    x = std::max(t, 0.0);
                    end_check = false;
                }
            }
        };
        if (flag(k.lookahead_enable) && p.release == 1) {
            early_stop(k.release_lead);
        } else if (p.burst_armed) {
            early_stop(k.burst_lead);
        }
        if (end_check && !p.done && x >= dur - el) {
            p.done = 1;
            x = std::max(dur - el, 0.0);
            if (p.cur_code == 0) p.last_code = -1;
            requeue = !p.queue.empty();
        }
    }
    // An unbounded skip that no event limited would make the clock infinite.
    if (!std::isfinite(x)) return;
    if (active) {
        p.elapsed += x;
        const double frame = frame_time(p);
        const unsigned moved =
            slide_parameters(p, k.artic_rate[articulation(p.regs[SSI263_CONTROL])] * x / frame);
        p.noise_u = p.target[5] * p.gain_u;
        p.noise_v = p.target[5] * p.gain_v;
        amplitude_slide(p, x);
        p.env = p.closure ? 0.0 : 1.0;
        inflection_glide(p, x);
        quantize(p, false, moved);
    }
    for (Resonator &f : p.formant) f.clear();
    p.noise_filter.clear();
    p.dc_x1 = p.dc_y1 = 0.0;
    p.pitch.carry = 0.0;
    p.glottal.clear();
    p.decim.clear_history();
    p.acc_time = p.acc_value = 0.0;
    p.held_value = p.carry_time = 0.0;
    p.total_time += x;
    if (requeue) replay(p);
}

int state(const Phonemix &p, double *dst, int n) {
    if (n <= 0 || !dst) return PHONEMIX_STATE_COUNT;
    double s[PHONEMIX_STATE_COUNT] = {
        p.elapsed,
        p.duration,
        p.infl_cur,
        static_cast<double>(p.infl_target),
        p.amp_cur,
        p.env,
        p.noise_u,
        p.noise_v,
        p.pitch.phase,
        p.pitch.carry,
        p.noise.clock,
        static_cast<double>(p.noise.lfsr),
        static_cast<double>(p.done),
        static_cast<double>(p.mode),
        p.total_time,
        p.cur[0],
        p.cur[1],
        p.cur[2],
        p.cur[3],
        p.cur[4],
        p.cur[5],
        static_cast<double>(p.quant[0]),
        static_cast<double>(p.quant[1]),
        static_cast<double>(p.quant[2]),
        static_cast<double>(p.quant[3]),
        static_cast<double>(p.quant[4]),
        static_cast<double>(p.quant[5]),
        static_cast<double>(p.lookahead),
        static_cast<double>(p.early_request),
        static_cast<double>(p.replay_pending),
        static_cast<double>(p.queue.count),
        static_cast<double>(p.prev_silent),
        static_cast<double>(p.burst_armed),
        static_cast<double>(p.burst_active),
        static_cast<double>(p.last_code),
    };
    const int m = std::min(n, static_cast<int>(PHONEMIX_STATE_COUNT));
    for (int i = 0; i < m; ++i) dst[i] = s[i];
    return PHONEMIX_STATE_COUNT;
}

}  // namespace phonemix
