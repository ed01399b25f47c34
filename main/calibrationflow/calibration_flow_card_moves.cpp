// The calibration card's place and moves: rendering a step, fading and sliding it between steps,
// and the follow-ups queued behind a move.
#include "main/calibrationflow/calibration_flow.h"

#include <cmath>

namespace corvex {

using mw::ui::Point;
using mw::ui::Rect;

// --- the card ---

void CalibrationFlow::render(const Step &step) {
    step_ = step;
    if (step.kind == Step::Kind::result && step.report) writeResidual(*step.report);
    CardContent content =
        cardContent(step, {options_.supportsPhoneCapture, options_.introAirDropLine, warnings_});
    // Kept for the next press; a button that isn't shown has action none.
    primaryAction_ = content.primary.action;
    secondaryAction_ = content.secondary.action;
    quietAction_ = content.quiet.action;
    card_->show(content);
    // Read after show, which sizes the window. A card 360 wide on a screen 1440 wide starting at x
    // 0 gets 720 - 180 = 540; placeCard adds the offset of a running move on top.
    const Rect card = card_->window().frame();
    const Rect &screen = screen_.frame;
    cardBase_ = {std::round(screen.midX() - card.width() / 2),
                 std::round(screen.midY() - card.height() / 2)};
    placeCard();
}

void CalibrationFlow::placeCard() {
    Rect f = card_->window().frame();
    card_->window().setFrame(Rect::make(cardBase_.x + cardOffset_.x, cardBase_.y + cardOffset_.y,
                                        f.width(), f.height()));
}

void CalibrationFlow::setCardPose(double alpha, Point offset) {
    cardAlpha_ = alpha;
    cardOffset_ = offset;
    placeCard();
    // Windows here have no opacity of their own: a clear card is taken off the screen.
    mw::ui::Window &w = card_->window();
    // Until presentCard has run, the pose is stored and the window placed, but not shown or hidden
    // from here.
    if (!cardPresented_) return;
    if (alpha <= 0 && w.isVisible())
        w.orderOut();
    else if (alpha > 0 && !w.isVisible())
        w.orderFront();
}

void CalibrationFlow::presentCard() {
    cardPresented_ = true;
    options_.presentCard(card_->window());
}

bool CalibrationFlow::cardVisible() const {
    // A waiting follow-up counts as visible, a moving card is judged by where it ends, and a
    // resting one by its alpha.
    if (cardMoveThen_) return true;
    if (cardMove_) return cardMoveShape_ && cardMoveShape_->alphaTo != 0;
    return cardAlpha_ != 0;
}

void CalibrationFlow::runCardMove(const CorVexCardMove &move, std::function<void()> then,
                                  double extraDelay) {
    // This also drops the old move's follow-up unrun, so a caller that needs it must call
    // finishCardMoveNow first.
    stopCardMove();
    CorVexCardMove m = move.adjusted(mode());
    // A card still partly shown starts from its present pose, so an interrupted move goes on
    // without a jump.
    if (cardAlpha_ > 0) m = m.starting(cardAlpha_, cardOffset_);
    const double delay = m.timing.delay + extraDelay;
    if (m.timing.duration + delay > 0 && options_.frames) {
        m.timing.delay = delay;
        cardMoveShape_ = m;
        cardMoveThen_ = std::move(then);
        cardMove_ = CorVexAnimator::make(
            m.timing, options_.frames(), options_.now,
            [w = weak(), m](double p) {
                if (auto f = w.lock()) f->setCardPose(m.alpha(p), m.offset(p));
            },
            [w = weak()] {
                auto f = w.lock();
                if (!f) return;
                // The follow-up is taken out and the state cleared before it runs, because it may
                // start a new move in the same members, which a later reset would wipe.
                auto next = std::move(f->cardMoveThen_);
                f->cardMoveThen_ = nullptr;
                f->cardMoveShape_.reset();
                f->cardMove_.reset(); // this animator: nothing of it runs after
                if (next) next();
            });
        return;
    }
    // With no time to fill or no frame source, the card jumps to its end pose and `then` runs
    // before this call returns.
    setCardPose(m.alphaTo, m.offsetTo);
    if (then) then();
}

void CalibrationFlow::stopCardMove() {
    if (cardMove_) cardMove_->stop();
    cardMove_.reset();
    cardMoveShape_.reset();
    cardMoveThen_ = nullptr;
}

// Loops because a follow-up may start a move with its own follow-up. Cutting short a transition's
// move out renders the new step and starts its move in; if there is a completion the loop runs
// that too, otherwise it stops and the move in plays on.
void CalibrationFlow::finishCardMoveNow() {
    while (cardMove_ && cardMoveThen_) {
        auto next = std::move(cardMoveThen_);
        cardMoveThen_ = nullptr;
        stopCardMove();
        next();
    }
}

void CalibrationFlow::bringCardBack() {
    if (cardMoveThen_) finishCardMoveNow();
    // A move that ends visible is left to finish; one that ends clear is replaced below.
    if (cardMove_ && cardMoveShape_ && cardMoveShape_->alphaTo != 0) return;
    if (cardAlpha_ < 1 || cardMove_) runCardMove(CorVexMotion::cardBack());
}

void CalibrationFlow::transition(const Step &step, std::function<void()> then,
                                 std::function<void()> completion) {
    std::weak_ptr<CalibrationFlow> w = weak();
    if (cardVisible()) {
        auto sequence = [w, step, then, completion] {
            auto f = w.lock();
            if (!f) return;
            // If another follow-up is still waiting, it is carried out first, so the step it
            // brings isn't lost when runCardMove replaces the move.
            f->finishCardMoveNow();
            f->runCardMove(CorVexMotion::cardOut(), [w, step, then, completion] {
                auto g = w.lock();
                if (!g) return;
                g->render(step);
                if (then) then();
                g->runCardMove(CorVexMotion::cardIn(), completion);
            });
        };
        // A move without a follow-up may play to its end, with this queued behind it.
        if (cardMove_ && !cardMoveThen_)
            cardMoveThen_ = sequence;
        else
            sequence();
        return;
    }
    auto sequence = [w, step, then, completion] {
        auto f = w.lock();
        if (!f) return;
        f->render(step);
        if (then) then();
        f->runCardMove(CorVexMotion::cardBack(), completion);
        f->presentCard();
    };
    // cardVisible was false, so no follow-up is waiting and this assignment replaces none.
    if (cardMove_)
        cardMoveThen_ = sequence;
    else
        sequence();
}

// `hold` is added to the delay of `out`, so the present step stays up that much longer before it
// leaves.
void CalibrationFlow::bringInStep(const Step &step, const CorVexCardMove &out, double hold) {
    auto sequence = [w = weak(), step, out, hold] {
        auto f = w.lock();
        if (!f) return;
        f->finishCardMoveNow();
        f->runCardMove(
            out,
            [w, step] {
                auto g = w.lock();
                if (!g) return;
                g->render(step);
                g->runCardMove(CorVexMotion::cardIn());
            },
            hold);
    };
    if (cardMove_ && !cardMoveThen_)
        cardMoveThen_ = sequence;
    else
        sequence();
}

} // namespace corvex
