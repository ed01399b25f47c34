/*
 * Sets up a loopback HTTPS server in a temporary folder for as long as the object lives. The
 * constructor works in a fixed order: extensions file, two CAs, a server certificate signed by the
 * first, then the python3 server that reports its ports on one line. The first step that fails
 * stores its reason in error_ and stops, so callers check error() before using the ports or url().
 * The destructor cleans up after partial setups too.
 */
#include "tests/support/httpsserver/https_server.h"

#include "tests/support/childproc/child_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>

namespace mwtest {

namespace {

// The command goes through a shell as it is, so the paths in it must need no quoting. Output is
// discarded and only exit status 0 counts as success.
bool run(const std::string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes name.key and a self-signed name.pem into dir. -nodes leaves the key without a passphrase,
// so openssl does not stop to ask for one.
bool make_ca(const std::string &dir, const std::string &name) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-keyout " +
               dir + "/" + name + ".key -out " + dir + "/" + name +
               ".pem -days 2 -subj /CN=" + name +
               " -addext basicConstraints=critical,CA:TRUE "
               "-addext keyUsage=critical,keyCertSign,cRLSign");
}

} // namespace

LocalHttpsServer::LocalHttpsServer() {
    char tmpl[] = "/tmp/mw-https-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "no temporary folder";
        return;
    }
    // Set before the other steps, so the destructor removes the folder however far the constructor
    // gets.
    dir_ = tmpl;
    ca_ = dir_ + "/ca.pem";
    std::filesystem::create_directory(dir_ + "/files");
    foreign_ca_ = dir_ + "/foreign.pem";
    FILE *ext = fopen((dir_ + "/ext.cnf").c_str(), "w");
    if (!ext) {
        error_ = "cannot write the certificate's extensions";
        return;
    }
    fputs("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
          "extendedKeyUsage=serverAuth\n",
          ext);
    fclose(ext);
    // The order matters: signing needs the CA's files and the request, and the first failure skips
    // the rest.
    if (!make_ca(dir_, "ca") || !make_ca(dir_, "foreign") ||
        !run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir_ +
             "/server.key -out " + dir_ + "/server.csr -subj /CN=localhost") ||
        !run("openssl x509 -req -in " + dir_ + "/server.csr -CA " + ca_ + " -CAkey " + dir_ +
             "/ca.key -CAcreateserial -out " + dir_ + "/server.pem -days 2 -extfile " + dir_ +
             "/ext.cnf")) {
        error_ = "openssl could not make the test certificates (is openssl installed?)";
        return;
    }
    std::string said;
    pid_ = spawn_and_read_line(
        "/usr/bin/python3",
        {std::string(MW_SOURCE_DIR) + "/tests/support/httpsserver/https_server.py",
         dir_ + "/server.pem", dir_ + "/server.key", dir_ + "/files"},
        20000, &said);
    // All three numbers must be there: "PORTS 4001 4002 4003" gives https_port_ 4001, http_port_
    // 4002 and plain_port_ 4003. A child whose line does not match still has its pid stored, so
    // the destructor ends it.
    if (pid_ < 0 ||
        sscanf(said.c_str(), "PORTS %d %d %d", &https_port_, &http_port_, &plain_port_) != 3) {
        error_ = "the python3 HTTPS server did not start: " + said;
        return;
    }
}

LocalHttpsServer::~LocalHttpsServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the child, so the server is gone before the folder it serves from is removed.
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string LocalHttpsServer::url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

} // namespace mwtest
