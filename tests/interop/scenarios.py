"""Real clients against the built server: irssi (TLS, SASL PLAIN), WeeChat,
the python3-irc library and the Limnoria bot, watched by a line-level probe.

Usage: python3 scenarios.py <path to the solvane binary>
Prints one line per scenario and exits non-zero when any fails. Scenarios
run in order on one server; each waits for its conditions with a deadline.
"""

import os
import signal
import sys
import tempfile
import time
import traceback

from harness import (CHANNEL, MOTD, NETWORK, SASL_ACCOUNT, SECOND, IrcLibrary, Irssi, Limnoria,
                     RawClient, Server, WeeChat, wait_for)

THIRD = "#third"
# UTF-8, a colour code, runs of two spaces and a colon inside the text.
TEXT = "h\u00e9llo \u2713 \x034red\x0f  two  spaces: end"
PLAIN_TEXT = "h\u00e9llo \u2713 red  two  spaces: end"
WEECHAT_TEXT = "w\u00ebechat  says: hi"
ACTION = "waves  twice \U0001f642"
TOPIC = "A  topic: with \u00fc"
PART_REASON = "leaving  now"
QUIT_REASON = "gone  for now"


def weechat_buffer(channel):
    return "irc.interop." + channel


class World:
    def __init__(self, binary, root):
        self.server = Server(binary, root)
        self.root = root
        self.alice = Irssi(root, self.server, "alice", tls=True, sasl=SASL_ACCOUNT)
        self.probe = RawClient(self.server, "probe")
        self.wbob = WeeChat(root, self.server, "wbob")
        self.libby = IrcLibrary(self.server, "libby")
        self.limbot = None  # joins CHANNEL by itself, once alice has founded it

    def stop(self):
        for c in (self.alice, self.wbob, self.limbot, self.libby):
            if c is not None:
                c.stop()
        self.probe.close()
        self.server.stop()

    def irssi_window(self, name, expect):
        """Shows the irssi window name and waits until its text holds expect."""
        self.alice.window(name)
        return self.alice.wait_screen(f"irssi window {name} to show {expect!r}",
                                      lambda s: expect in s)

    def probe_saw(self, what, suffix, prefix=""):
        return self.probe.wait(lambda l: l.startswith(prefix) and l.endswith(suffix), what)

    def weechat_line(self, buffer, pred, what):
        return wait_for(what, lambda: next((t for t in self.wbob.texts(buffer) if pred(t)), None))


# ---- registration ----------------------------------------------------------

def irssi_registers_over_tls_with_sasl(w):
    w.alice.wait_screen("irssi's welcome", lambda s: "Mode change [+i] for user alice" in s, 20)
    screen = w.alice.screen()
    for expect in ("SASL authentication succeeded", f"Welcome to {NETWORK}, alice!",
                   "Your user mode is [+z]"):
        assert expect in screen, f"irssi status window lacks {expect!r}"


def irssi_shows_motd_whole(w):
    screen = w.alice.screen()
    for line in MOTD:
        assert f"-!- - {line}\n" in screen.replace(" \n", "\n"), f"irssi lacks MOTD line {line!r}"


def weechat_registers_and_shows_motd_whole(w):
    buf = "irc.server.interop"
    w.weechat_line(buf, lambda t: t == "End of /MOTD command", "WeeChat's end of MOTD")
    texts = w.wbob.texts(buf)
    assert any(t.startswith(f"Welcome to {NETWORK}, wbob!") for t in texts), texts
    for line in MOTD:
        assert "- " + line in texts, f"WeeChat shows the MOTD as {[t for t in texts if t[:2] == '- ']}"


def library_parses_welcome_and_motd(w):
    wait_for("python3-irc's end of MOTD", lambda: w.libby.of("endofmotd"))
    welcome = w.libby.of("welcome")[0].arguments
    assert welcome[0].startswith(f"Welcome to {NETWORK}, libby!"), welcome
    motd = [e.arguments for e in w.libby.of("motd")]
    assert motd == [["- " + l] for l in MOTD], motd


def limnoria_registers_and_joins(w):
    # The bot joins CHANNEL on its own once registered.
    w.limbot = Limnoria(w.root, w.server, "limbot")
    w.probe_saw("Limnoria's JOIN", f" JOIN :{CHANNEL}", ":limbot!")
    assert "CAP :END" in w.limbot.sent(), [l for l in w.limbot.sent() if l.startswith("CAP")]


# ---- channels --------------------------------------------------------------

def join_and_names(w):
    wait_for("python3-irc's welcome", lambda: w.libby.of("endofmotd"))
    w.weechat_line("irc.server.interop", lambda t: t == "End of /MOTD command", "WeeChat's welcome")
    # alice founds the channels (and so may set the topic); the others follow.
    for c in (CHANNEL, SECOND, THIRD):
        w.alice.keys(f"/join {c}")
        w.irssi_window(c, f"has joined {c}")
    w.probe.send(f"JOIN {CHANNEL}", f"JOIN {SECOND}", f"JOIN {THIRD}")
    w.probe.wait(lambda l: f" 353 probe = {THIRD} :" in l and "@alice" in l,
                 "alice as the operator of #third")
    for c in (CHANNEL, SECOND):
        w.libby.conn.join(c)
        w.probe_saw(f"libby joining {c}", f" JOIN :{c}", ":libby!")
    w.wbob.command("irc.server.interop", f"/join {CHANNEL},{SECOND},{THIRD}")
    w.probe_saw("wbob in #third", f" JOIN :{THIRD}", ":wbob!")
    w.wbob.command(weechat_buffer(CHANNEL), "/names")
    nicks = w.weechat_line(weechat_buffer(CHANNEL), lambda t: t.startswith(f"Nicks {CHANNEL}:"),
                           "WeeChat's member list")
    for nick in ("alice", "probe", "libby"):
        assert nick in nicks, nicks
    w.alice.window(CHANNEL)
    w.alice.keys("/names")
    screen = w.irssi_window(CHANNEL, "wbob]")
    for nick in ("probe", "libby", "wbob"):
        assert f" {nick}]" in last_names(screen, CHANNEL), screen


def last_names(screen, channel):
    """The member list irssi printed last for channel (from its own state)."""
    block = screen.rsplit(f"[Users {channel}]", 1)
    assert len(block) == 2, f"irssi printed no member list for {channel}"
    return block[1].split("\n", 2)[1]


# ---- messages --------------------------------------------------------------

def message_relayed_intact(w):
    w.alice.window(CHANNEL)
    w.alice.keys(TEXT)
    w.probe_saw("alice's message", f" PRIVMSG {CHANNEL} :{TEXT}", ":alice!")
    wait_for("python3-irc's copy", lambda: [e for e in w.libby.of("pubmsg")
                                            if e.source.nick == "alice"])
    got = [e.arguments[0] for e in w.libby.of("pubmsg") if e.source.nick == "alice"]
    assert got == [TEXT], got
    w.weechat_line(weechat_buffer(CHANNEL), lambda t: t == PLAIN_TEXT, "WeeChat's copy")
    w.wbob.command(weechat_buffer(CHANNEL), WEECHAT_TEXT)
    w.probe_saw("wbob's message", f" PRIVMSG {CHANNEL} :{WEECHAT_TEXT}", ":wbob!")
    w.irssi_window(CHANNEL, WEECHAT_TEXT)


def action_relayed(w):
    w.alice.window(CHANNEL)
    w.alice.keys("/me " + ACTION)
    w.probe_saw("alice's action", f" PRIVMSG {CHANNEL} :\x01ACTION {ACTION}\x01", ":alice!")
    wait_for("python3-irc's action", lambda: [e for e in w.libby.of("action")
                                              if e.arguments == [ACTION]])
    w.weechat_line(weechat_buffer(CHANNEL), lambda t: t == f"alice {ACTION}", "WeeChat's action")


def topic_seen(w):
    w.alice.window(CHANNEL)
    w.alice.keys(f"/topic {TOPIC}")
    w.probe_saw("the TOPIC", f" TOPIC {CHANNEL} :{TOPIC}", ":alice!")
    wait_for("python3-irc's topic", lambda: [e for e in w.libby.of("topic")
                                             if e.arguments[-1] == TOPIC])
    w.weechat_line(weechat_buffer(CHANNEL), lambda t: f'to "{TOPIC}"' in t, "WeeChat's topic")


def nick_change_seen_once(w):
    w.wbob.command("irc.server.interop", "/nick wbob2")
    w.wbob.nick = "wbob2"  # the server takes it whether or not others hear of it
    w.probe_saw("wbob's NICK", " NICK :wbob2", ":wbob!")
    w.irssi_window(CHANNEL, "wbob is now known as wbob2")
    w.alice.keys("/names")
    w.irssi_window(CHANNEL, "wbob2]")
    names = last_names(w.alice.screen(), CHANNEL)
    assert " wbob2]" in names and " wbob]" not in names, names
    # libby and the probe share two channels with wbob: one NICK each.
    w.probe.barrier()
    nicks = [l for l in w.probe.snapshot() if l.startswith(":wbob!") and " NICK " in l]
    assert len(nicks) == 1, nicks
    wait_for("python3-irc's nick", lambda: w.libby.of("nick"))
    w.libby.conn.ping("after-nick")
    wait_for("python3-irc's pong", lambda: w.libby.of("pong"))
    got = [(e.source.nick, e.target) for e in w.libby.of("nick")]
    assert got == [("wbob", "wbob2")], got


def part_seen(w):
    w.wbob.command("irc.server.interop", f"/part {THIRD} {PART_REASON}")
    w.probe_saw("WeeChat's PART", f" PART {THIRD} :{PART_REASON}", f":{w.wbob.nick}!")
    w.irssi_window(THIRD, f"has left {THIRD} [{PART_REASON}]")


def quit_seen_once(w):
    w.wbob.command("irc.server.interop", f"/quit {QUIT_REASON}")
    nick = w.wbob.nick
    w.probe_saw("WeeChat's QUIT", QUIT_REASON, f":{nick}!")
    w.probe.barrier()
    quits = [l for l in w.probe.snapshot() if l.startswith(f":{nick}!") and " QUIT " in l]
    assert len(quits) == 1, quits
    assert quits[0].endswith(f" QUIT :Quit: {QUIT_REASON}") or quits[0].endswith(
        f" QUIT :{QUIT_REASON}"), quits
    w.libby.conn.ping("after-quit")
    wait_for("python3-irc's pong", lambda: len(w.libby.of("pong")) >= 2)
    got = [e for e in w.libby.of("quit") if e.source.nick == nick]
    assert len(got) == 1, [e.arguments for e in got]
    w.irssi_window(CHANNEL, f"{nick} [wbob@127.0.0.1] has quit")


def limnoria_answers(w):
    w.probe.send(f"PRIVMSG {CHANNEL} :!echo h\u00e9llo w\u00f6rld")
    w.probe_saw("Limnoria's answer", f" PRIVMSG {CHANNEL} :h\u00e9llo w\u00f6rld", ":limbot!")


SCENARIOS = [
    ("irssi registers over TLS with SASL PLAIN", irssi_registers_over_tls_with_sasl),
    ("irssi shows the MOTD whole", irssi_shows_motd_whole),
    ("WeeChat registers and shows the MOTD whole", weechat_registers_and_shows_motd_whole),
    ("python3-irc parses the welcome and the MOTD", library_parses_welcome_and_motd),
    ("join and names", join_and_names),
    ("Limnoria registers (CAP :END) and joins", limnoria_registers_and_joins),
    ("message with UTF-8, colour and two spaces relayed intact", message_relayed_intact),
    ("/me relayed", action_relayed),
    ("topic seen", topic_seen),
    ("nick change seen once, member lists follow", nick_change_seen_once),
    ("part seen", part_seen),
    ("quit seen once", quit_seen_once),
    ("Limnoria answers a command", limnoria_answers),
]


def main():
    binary = os.path.abspath(sys.argv[1])
    # run.sh's timeout ends the run with SIGTERM: stop the clients on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("interop: out of time"))
    started = time.monotonic()
    failed = []
    with tempfile.TemporaryDirectory(prefix="solvane-interop-") as root:
        if os.environ.get("INTEROP_KEEP"):  # leave the clients' files for a look
            root = tempfile.mkdtemp(prefix="solvane-interop-")
            print("files in", root)
        world = World(binary, root)
        try:
            for name, scenario in SCENARIOS:
                t0 = time.monotonic()
                try:
                    scenario(world)
                    print(f"PASS  {name} ({time.monotonic() - t0:.1f}s)", flush=True)
                except Exception as e:
                    failed.append(name)
                    print(f"FAIL  {name}: {e}", flush=True)
                    traceback.print_exc(limit=3)
                    print("  the probe's last lines:", *world.probe.snapshot()[-6:], sep="\n    ")
        finally:
            world.stop()
            if failed:
                with open(world.server.log.name, errors="replace") as f:
                    print("---- server log (tail) ----\n" + "".join(f.readlines()[-60:]))
    print(f"{len(SCENARIOS) - len(failed)} of {len(SCENARIOS)} scenarios passed "
          f"in {time.monotonic() - started:.1f}s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
