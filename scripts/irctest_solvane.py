"""irctest controller for Solvane (copied into irctest/controllers/ by scripts/irctest.sh).

Starts the built binary (SOLVANE_BINARY) in a temporary directory with a
config.json for the port irctest picked. The server keeps its accounts
itself (sasl.accounts in the config), so the "services" of the tests that
need accounts are a small controller here: it adds the account to the file
and has an operator REHASH, which the server answers with a notice.
"""

import json
import os
import socket
import time
from typing import Optional, Type

from irctest.basecontrollers import (
    BaseServerController,
    BaseServicesController,
    DirectoryBasedController,
    NotImplementedByController,
)


def _config(hostname: str, port: int, plain_port: int, ssl: bool, cert: str, key: str,
            accounts: list) -> dict:
    return {
        "server": {
            "name": "My.Little.Server",
            "network": "testnet",
            "description": "test server",
            "version": "1.0.0",
            "admin_info": "admin@example.org",
            "listen": {
                "host": hostname,
                # With TLS irctest expects TLS on its port; the plain listener
                # moves to a second free port.
                "port": plain_port if ssl else port,
                "ssl_port": port if ssl else plain_port,
                "enable_ssl": ssl,
            },
            "ssl": {"cert_file": cert, "key_file": key},
        },
        "limits": {
            "max_clients": 1000,
            "max_channels": 100,
            "max_channel_users": 500,
            "max_nick_length": 30,
            "max_channel_length": 50,
            "max_topic_length": 307,
            "max_kick_length": 307,
            "max_away_length": 307,
            "ping_timeout": 300,
            "registration_timeout": 60,
            "flood_lines": 100,
            "flood_seconds": 10,
        },
        "features": {"enable_oper": True, "enable_modes": True, "enable_ctcp": True,
                     "case_mapping": "rfc1459"},
        "channels": {
            "default_modes": "+nt",
            "auto_join": [],
            "founder_mode": "o",
            "allowed_modes": {"voice": True, "halfop": True, "operator": True,
                              "admin": True, "owner": True},
        },
        "opers": [{"name": "operuser", "password": "operpassword", "host": "*@*",
                   "class": "admin", "flags": []}],
        "motd": ["irctest"],
        "sasl": {"accounts": accounts},
    }


class SolvaneAccounts(BaseServicesController):
    """Accounts in the server's own config, put in force by REHASH."""

    software_name = "Solvane accounts"

    def run(self, protocol: str, server_hostname: str, server_port: int) -> None:
        pass

    def wait_for_services(self) -> None:
        # Nothing runs beside the server.
        self.server_controller.wait_for_port()
        self.services_up = True

    def terminate(self) -> None:
        pass

    def kill(self) -> None:
        pass

    def registerUser(self, case, username: str, password: Optional[str] = None) -> None:
        server = self.server_controller
        # The server reads its file at startup: not to be rewritten before
        # it listens.
        server.wait_for_port()
        server.accounts.append({"name": username, "password": password or ""})
        server._write_config()
        # REHASH answers the operator with one notice: reloaded, or failed
        # with the reason.
        ok, failed = b"Configuration reloaded successfully", b"REHASH failed"
        with socket.create_connection((server.hostname, server.port), timeout=5) as s:
            s.sendall(b"NICK rehasher\r\nUSER r 0 * :r\r\n"
                      b"OPER operuser operpassword\r\nREHASH\r\nQUIT\r\n")
            data = b""
            deadline = time.time() + 5
            while ok not in data and failed not in data and time.time() < deadline:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            assert ok in data, data


class SolvaneController(BaseServerController, DirectoryBasedController):
    software_name = "Solvane"
    supported_sasl_mechanisms = {"PLAIN"}
    supports_sts = False

    def run(
        self,
        hostname: str,
        port: int,
        *,
        password: Optional[str],
        ssl: bool,
        run_services: bool,
        faketime: Optional[str] = None,
        websocket_hostname: Optional[str] = None,
        websocket_port: Optional[int] = None,
    ) -> None:
        if password is not None:
            raise NotImplementedByController("PASS command")
        if websocket_hostname is not None or websocket_port is not None:
            raise NotImplementedByController("Websocket")
        assert self.proc is None
        self.port = port
        self.hostname = hostname
        self.create_config()
        assert self.directory
        (_, plain_port) = self.get_hostname_and_port()
        cert = key = ""
        if ssl:
            self.gen_ssl()
            cert, key = str(self.pem_path), str(self.key_path)
        self.accounts: list = []
        self.config_args = (hostname, port, plain_port, ssl, cert, key)
        self._write_config()
        self.proc = self.execute(
            [os.environ["SOLVANE_BINARY"], "start", "-config", "config.json"],
            cwd=self.directory,
        )
        if run_services:
            self.services_controller = SolvaneAccounts(self.test_config, self)

    def _write_config(self) -> None:
        # Written beside and renamed, so a reader never sees half a file.
        with self.open_file("config.json.new", "w") as fd:
            json.dump(_config(*self.config_args, self.accounts), fd, indent=2)
        os.replace(os.path.join(self.directory, "config.json.new"),
                   os.path.join(self.directory, "config.json"))


def get_irctest_controller_class() -> Type[SolvaneController]:
    return SolvaneController
