"""The server and the clients the interop scenarios drive, all on loopback.

Every wait polls a condition against a deadline; nothing sleeps for a fixed
time beyond a short poll interval.
"""

import os
import socket
import ssl
import subprocess
import threading
import time

POLL = 0.05
HOST = "127.0.0.1"
SERVER_NAME = "irc.interop.test"
NETWORK = "Interop"
MOTD = ["First line of the  message", "Second: a colon, and \u00fcml\u00e4uts"]
SASL_ACCOUNT = ("sasluser", "s3cret pass")
CHANNEL = "#interop"
SECOND = "#second"


class Timeout(AssertionError):
    pass


def wait_for(what, cond, timeout=10.0):
    """Polls cond until it returns something true; fails naming what."""
    deadline = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out waiting for {what}")
        time.sleep(POLL)


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Server:
    """The built binary in its own directory, with plain and TLS listeners."""

    def __init__(self, binary, root):
        self.dir = os.path.join(root, "server")
        os.makedirs(self.dir)
        self.port, self.tls_port = free_port(), free_port()
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.crt"],
            cwd=self.dir, check=True, capture_output=True)
        with open(os.path.join(self.dir, "config.json"), "w") as f:
            f.write(self._config())
        self.log = open(os.path.join(self.dir, "server.log"), "wb")
        self.proc = subprocess.Popen([binary, "start", "-debug", "-config", "config.json"], cwd=self.dir,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the server's port", self._accepts)

    def _config(self):
        import json
        return json.dumps({
            "server": {"name": SERVER_NAME, "network": NETWORK, "description": "interop",
                       "version": "1.0.0", "admin_info": "admin@interop.test",
                       "listen": {"host": HOST, "port": self.port, "ssl_port": self.tls_port,
                                  "enable_ssl": True},
                       "ssl": {"cert_file": "server.crt", "key_file": "server.key"}},
            "limits": {"max_clients": 100, "max_channels": 100, "max_nick_length": 30,
                       "max_topic_length": 307, "registration_timeout": 60,
                       "flood_lines": 100, "flood_seconds": 10},
            "features": {"enable_oper": True},
            "channels": {"default_modes": "+nt", "auto_join": [], "founder_mode": "o",
                         "allowed_modes": {"voice": True, "halfop": True, "operator": True,
                                           "admin": True, "owner": True}},
            "motd": MOTD,
            "sasl": {"accounts": [{"name": SASL_ACCOUNT[0], "password": SASL_ACCOUNT[1]}]},
        })

    def _accepts(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"server exited with {self.proc.returncode}")
        try:
            with socket.create_connection((HOST, self.port), timeout=1):
                return True
        except OSError:
            return False

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class RawClient:
    """A line-level client: what it sends and receives is exact bytes."""

    def __init__(self, server, nick, tls=False):
        self.nick = nick
        sock = socket.create_connection((HOST, server.tls_port if tls else server.port), timeout=10)
        if tls:
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            sock = ctx.wrap_socket(sock)
        sock.settimeout(None)  # the reader blocks until the server speaks
        self.sock = sock
        self.lines = []
        self.lock = threading.Lock()
        self.closed = False
        self.tokens = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.send(f"NICK {nick}", f"USER {nick} 0 * :{nick}")
        self.wait(lambda l: f" 376 {nick} " in l or f" 422 {nick} " in l, "end of the welcome")

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            buf += chunk
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                text = untagged(line.decode("utf-8", "replace"))
                if text.startswith("PING "):
                    self.send("PONG " + text[5:])
                with self.lock:
                    self.lines.append(text)

    def send(self, *lines):
        self.sock.sendall("".join(l + "\r\n" for l in lines).encode())

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait(self, pred, what, timeout=10.0):
        return wait_for(what, lambda: next((l for l in self.snapshot() if pred(l)), None), timeout)

    def barrier(self):
        """Every line the server sent before this call has been read."""
        self.tokens += 1
        token = f"barrier{self.tokens}"
        self.send(f"PING :{token}")
        self.wait(lambda l: " PONG " in l and l.endswith(token), "PONG " + token)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Irssi:
    """irssi in a detached tmux session: keys in, window text out."""

    def __init__(self, root, server, nick, tls=False, sasl=None):
        self.home = os.path.join(root, "irssi-" + nick)
        os.makedirs(self.home)
        self.sock = os.path.join(root, "tmux.sock")
        self.nick = nick
        sasl_conf = ""
        if sasl:
            sasl_conf = (f'sasl_mechanism = "PLAIN"; sasl_username = "{sasl[0]}"; '
                         f'sasl_password = "{sasl[1]}";')
        with open(os.path.join(self.home, "config"), "w") as f:
            f.write(f"""
servers = ( {{ address = "{HOST}"; chatnet = "interop";
  port = "{server.tls_port if tls else server.port}";
  use_tls = "{'yes' if tls else 'no'}"; tls_verify = "no"; autoconnect = "yes"; }} );
chatnets = {{ interop = {{ type = "IRC"; {sasl_conf} }}; }};
settings = {{
  core = {{ real_name = "{nick}"; user_name = "{nick}"; nick = "{nick}"; }};
  "irc/core" = {{ cmd_queue_speed = "0msec"; cmds_max_at_once = "1000"; }};
  "fe-common/core" = {{ theme = "default"; timestamps = "no"; }};
}};
""")
        env = dict(os.environ, LC_ALL="C.UTF-8", TERM="screen")
        self.env = env
        self._tmux("new-session", "-d", "-s", nick, "-x", "200", "-y", "60",
                   f"irssi --home={self.home}")

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock, *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def keys(self, text):
        """Types text literally and presses Enter."""
        self._tmux("send-keys", "-t", self.nick, "-l", text)
        self._tmux("send-keys", "-t", self.nick, "Enter")

    def window(self, name):
        self.keys(f"/window goto {name}")

    def screen(self):
        """The text of the window on show, scroll-back included, lines joined."""
        return self._tmux("capture-pane", "-p", "-J", "-t", self.nick, "-S", "-2000")

    def wait_screen(self, what, pred, timeout=10.0):
        """Waits until pred holds for the window text; returns that text."""
        def check():
            text = self.screen()
            return text if pred(text) else None
        return wait_for(what, check, timeout)

    def stop(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-session", "-t", self.nick],
                       env=self.env, capture_output=True)


class WeeChat:
    """weechat-headless: commands through its FIFO, output read from its logs."""

    def __init__(self, root, server, nick):
        self.dir = os.path.join(root, "weechat-" + nick)
        os.makedirs(self.dir)
        self.nick = nick
        self.fifo = os.path.join(self.dir, "fifo")
        self.logs = os.path.join(self.dir, "logs")
        setup = ";".join([
            f"/set fifo.file.path {self.fifo}",
            "/set logger.file.flush_delay 0",
            f"/set logger.file.path {self.logs}",
            "/set logger.level.irc 9",
            "/set logger.file.mask $plugin.$name.weechatlog",
            f"/server add interop {HOST}/{server.port}",
            f"/set irc.server.interop.nicks {nick}",
            f"/set irc.server.interop.username {nick}",
            "/connect interop",
        ])
        self.out = open(os.path.join(self.dir, "stdout"), "wb")
        self.proc = subprocess.Popen(["weechat-headless", "--dir", self.dir, "-r", setup],
                                     stdout=self.out, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, LC_ALL="C.UTF-8"))

    def command(self, buffer, text):
        """Runs text (a /command or a message) in the named buffer, for
        example "irc.server.interop" or "irc.interop.#chan"."""
        fd = wait_for("WeeChat's FIFO", lambda: self._open_fifo())
        with os.fdopen(fd, "wb") as f:
            f.write(f"{buffer} *{text}\n".encode())

    def _open_fifo(self):
        try:
            return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return None

    def log(self, buffer):
        """The lines of a buffer's log, each "date<TAB>prefix<TAB>text"."""
        path = os.path.join(self.logs, buffer + ".weechatlog")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def texts(self, buffer):
        return [l.split("\t", 2)[-1] for l in self.log(buffer)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


class Limnoria:
    """The Limnoria bot: it writes every last parameter with a colon. Its
    debug log records each line it sends and receives."""

    def __init__(self, root, server, nick, sasl=None):
        self.dir = os.path.join(root, "limnoria-" + nick)
        os.makedirs(self.dir)
        self.nick = nick
        conf = [
            f"supybot.nick: {nick}", f"supybot.ident: {nick}", "supybot.user: Lim Bot",
            "supybot.networks: interop",
            f"supybot.networks.interop.servers: {HOST}:{server.port}",
            f"supybot.networks.interop.channels: {CHANNEL}",
            "supybot.networks.interop.ssl: False",
            "supybot.plugins: Utilities", "supybot.plugins.Utilities: True",
            "supybot.reply.whenAddressedBy.chars: !",
            "supybot.log.level: DEBUG", "supybot.log.stdout.level: DEBUG",
            "supybot.log.stdout.colorized: False",
        ]
        for d in ("conf", "data", "backup", "logs", "plugins"):
            conf.append(f"supybot.directories.{d}: {os.path.join(self.dir, d)}")
        if sasl:
            conf += [f"supybot.networks.interop.sasl.username: {sasl[0]}",
                     f"supybot.networks.interop.sasl.password: {sasl[1]}",
                     "supybot.networks.interop.sasl.mechanisms: plain"]
        with open(os.path.join(self.dir, "bot.conf"), "w") as f:
            f.write("\n".join(conf) + "\n")
        self.out_path = os.path.join(self.dir, "stdout")
        self.out = open(self.out_path, "wb")
        args = ["supybot", "bot.conf"]
        if os.geteuid() == 0:
            args.insert(1, "--allow-root")
        # Unbuffered: its log is read while it runs.
        self.proc = subprocess.Popen(args, cwd=self.dir, stdout=self.out,
                                     stderr=subprocess.STDOUT,
                                     env=dict(os.environ, PYTHONUNBUFFERED="1"))

    def _messages(self, kind):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            marker = f"{kind} message (interop): "
            return [untagged(l.split(marker, 1)[1]) for l in f.read().splitlines() if marker in l]

    def sent(self):
        return self._messages("Outgoing")

    def received(self):
        return self._messages("Incoming")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


class IrcLibrary:
    """A python3-irc connection on its own thread; records every event with
    its parsed arguments, so what a library makes of each reply shows."""

    def __init__(self, server, nick):
        import irc.client
        self.irc = irc.client.IRC()
        self.events = []
        self.lock = threading.Lock()
        self.irc.add_global_handler("all_events", self._record, -10)
        self.conn = self.irc.server().connect(HOST, server.port, nick)
        self.stopping = False
        threading.Thread(target=self._loop, daemon=True).start()

    def _record(self, conn, event):
        with self.lock:
            self.events.append(event)

    def _loop(self):
        while not self.stopping:
            self.irc.process_once(POLL)

    def of(self, kind):
        with self.lock:
            return [e for e in self.events if e.type == kind]

    def stop(self):
        self.stopping = True
        try:
            self.conn.disconnect("bye")
        except Exception:
            pass


def untagged(line):
    """The line without its message tags (a plain client asked for none, but
    checks here are about the rest of the line)."""
    return line.split(" ", 1)[1] if line.startswith("@") and " " in line else line
