// A local HTTPS server for transfer tests: a CA and a certificate for localhost and 127.0.0.1
// made by openssl in a temporary folder, and the python3 server (https_server.py) on loopback.
// A second CA that signed nothing stands for a foreign one.
#pragma once

#include <string>
#include <sys/types.h>

namespace mwtest {

class LocalHttpsServer {
  public:
    LocalHttpsServer();
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer &) = delete;
    LocalHttpsServer &operator=(const LocalHttpsServer &) = delete;

    // Empty when it runs, else why it does not.
    const std::string &error() const { return error_; }
    int https_port() const { return https_port_; }
    int http_port() const { return http_port_; }
    // An unencrypted server with the same paths.
    int plain_port() const { return plain_port_; }
    // "https://127.0.0.1:<port>" + path.
    std::string url(const std::string &path) const;
    const std::string &ca_file() const { return ca_; }
    const std::string &foreign_ca_file() const { return foreign_ca_; }
    const std::string &dir() const { return dir_; }
    // Files put here are served at /files/<name>.
    std::string files_dir() const { return dir_ + "/files"; }

  private:
    std::string dir_, ca_, foreign_ca_, error_;
    pid_t pid_ = -1;
    int https_port_ = 0, http_port_ = 0, plain_port_ = 0;
};

} // namespace mwtest
