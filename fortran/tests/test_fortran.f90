! The Fortran module against the libraries: every interface resolves to an
! exported name, the bind(c) types have the C layout, and calls through the
! interfaces pass their arguments as the routines take them (checked against
! exact values: closed forms and identities, orthants of equicorrelated
! vectors with probability 1/(n + 1)).
program test_fortran
    use, intrinsic :: iso_c_binding
    use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_positive_inf
    use mvprob
    implicit none

    interface
        subroutine options_layout(out) bind(c, name="mvprob_test_options_layout")
            import :: c_size_t
            integer(c_size_t), intent(out) :: out(6)
        end subroutine options_layout
        subroutine result_layout(out) bind(c, name="mvprob_test_result_layout")
            import :: c_size_t
            integer(c_size_t), intent(out) :: out(8)
        end subroutine result_layout
    end interface

    real(c_double), parameter :: pi = acos(-1.0_c_double)
    integer :: failures = 0

    call every_interface_links()
    call types_have_the_c_layout()
    call univariate_routines()
    call bivariate_routines()
    call cubature_engine()
    call classic_drivers_and_parts()
    call api_single_problems()
    call api_batches_and_rejections()

    if (failures > 0) then
        write (*, '(i0, a)') failures, ' checks failed'
        error stop 1
    end if
    write (*, '(a)') 'all Fortran checks passed'

contains

    subroutine check(ok, what)
        logical, intent(in) :: ok
        character(*), intent(in) :: what
        if (.not. ok) then
            write (*, '(2a)') 'FAILED: ', what
            failures = failures + 1
        end if
    end subroutine check

    subroutine check_near(got, want, tol, what)
        real(c_double), intent(in) :: got, want, tol
        character(*), intent(in) :: what
        if (.not. abs(got - want) <= tol) then
            write (*, '(2a, 2(a, es24.16), a, es9.2)') 'FAILED: ', what, ': got ', got, &
                ', want ', want, ', tol ', tol
            failures = failures + 1
        end if
    end subroutine check_near

    function c_string(p) result(s)
        type(c_ptr), intent(in) :: p
        character(:), allocatable :: s
        character(kind=c_char), pointer :: chars(:)
        integer :: length
        call c_f_pointer(p, chars, [1000])
        length = 0
        do while (chars(length + 1) /= c_null_char)
            length = length + 1
        end do
        allocate (character(length) :: s)
        s = transfer(chars(1:length), s)
    end function c_string

    function message_of(r) result(s)
        type(mvprob_result), intent(in) :: r
        character(:), allocatable :: s
        integer :: length
        length = 0
        do while (length < MVPROB_MESSAGE_SIZE)
            if (r%message(length + 1) == c_null_char) exit
            length = length + 1
        end do
        allocate (character(length) :: s)
        s = transfer(r%message(1:length), s)
    end function message_of

    ! The C correlation matrix with every off-diagonal entry rho.
    function equicorrelated(m, rho) result(c)
        integer, intent(in) :: m
        real(c_double), intent(in) :: rho
        real(c_double) :: c(m, m)
        integer :: i
        c = rho
        do i = 1, m
            c(i, i) = 1.0_c_double
        end do
    end function equicorrelated

    ! The bivariate orthant P(X > 0, Y > 0) = P(X < 0, Y < 0), normal or t alike.
    pure function orthant2(r) result(p)
        real(c_double), intent(in) :: r
        real(c_double) :: p
        p = 0.25_c_double + asin(r) / (2.0_c_double * pi)
    end function orthant2

    ! Taking the address of every interface makes the link fail on a name the
    ! libraries do not export.
    subroutine every_interface_links()
        type(c_funptr) :: f(41)
        integer :: i
        f = [c_funloc(phi), c_funloc(mvphi), c_funloc(phinv), c_funloc(studnt), &
             c_funloc(mvstdt), c_funloc(stdinv), c_funloc(stdjac), c_funloc(bvnu), &
             c_funloc(bvn), c_funloc(mvbvu), c_funloc(mvbvn), c_funloc(mvbvtl), &
             c_funloc(mvbvt), c_funloc(smvbvt), c_funloc(mvbvtc), c_funloc(bsinit), &
             c_funloc(rulnrm), c_funloc(fulsum), c_funloc(basrul), c_funloc(differ), &
             c_funloc(trestr), c_funloc(adbase), c_funloc(adapt), c_funloc(limits), &
             c_funloc(rcswap), c_funloc(ncvsrt), c_funloc(mvnnit), c_funloc(mvnfnc), &
             c_funloc(sadmvn), c_funloc(mvtlms), c_funloc(mvtsrt), c_funloc(mvtnit), &
             c_funloc(fncmvt), c_funloc(sadmvt), &
             c_funloc(mvprob_default_options), c_funloc(mvprob_normal_probability), &
             c_funloc(mvprob_t_probability), c_funloc(mvprob_normal_probabilities), &
             c_funloc(mvprob_t_probabilities), c_funloc(mvprob_status_message), &
             c_funloc(mvprob_version)]
        call check(all([(c_associated(f(i)), i=1, size(f))]), 'every interface has an address')
    end subroutine every_interface_links

    subroutine types_have_the_c_layout()
        integer(c_size_t) :: c_opt(7), c_res(10)
        type(mvprob_options), target :: o
        type(mvprob_result), target :: r
        integer(c_intptr_t) :: base
        call options_layout(c_opt)
        call result_layout(c_res)
        base = transfer(c_loc(o), base)
        call check(c_sizeof(o) == c_opt(1), 'size of mvprob_options')
        call check(transfer(c_loc(o%max_evaluations), base) - base == c_opt(2), 'max_evaluations')
        call check(transfer(c_loc(o%abs_tol), base) - base == c_opt(3), 'abs_tol')
        call check(transfer(c_loc(o%rel_tol), base) - base == c_opt(4), 'rel_tol')
        call check(transfer(c_loc(o%threads), base) - base == c_opt(5), 'threads')
        call check(transfer(c_loc(o%method), base) - base == c_opt(6), 'options method')
        call check(transfer(c_loc(o%seed), base) - base == c_opt(7), 'seed')
        base = transfer(c_loc(r), base)
        call check(c_sizeof(r) == c_res(1), 'size of mvprob_result')
        call check(transfer(c_loc(r%value), base) - base == c_res(2), 'value')
        call check(transfer(c_loc(r%error), base) - base == c_res(3), 'error')
        call check(transfer(c_loc(r%error_bound), base) - base == c_res(4), 'error_bound')
        call check(transfer(c_loc(r%evaluations), base) - base == c_res(5), 'evaluations')
        call check(transfer(c_loc(r%status), base) - base == c_res(6), 'status')
        call check(transfer(c_loc(r%method), base) - base == c_res(7), 'result method')
        call check(transfer(c_loc(r%message), base) - base == c_res(8), 'message')
        call check(transfer(c_loc(r%log_value), base) - base == c_res(9), 'log_value')
        call check(transfer(c_loc(r%log_error_bound), base) - base == c_res(10), 'log_error_bound')
    end subroutine types_have_the_c_layout

    subroutine univariate_routines()
        real(c_double) :: t(4) = [-3.0_c_double, -0.5_c_double, 0.25_c_double, 7.0_c_double]
        real(c_double) :: p(3) = [0.025_c_double, 0.5_c_double, 0.9_c_double]
        integer :: i
        ! Phi(1.96) and its quantile, high-precision values.
        call check_near(phi(1.96_c_double), 0.9750021048517795_c_double, 1e-15_c_double, 'phi')
        call check_near(mvphi(1.96_c_double), 0.9750021048517795_c_double, 1e-15_c_double, &
                        'mvphi')
        call check_near(phinv(0.975_c_double), 1.959963984540054_c_double, 1e-14_c_double, &
                        'phinv')
        call check_near(mvstdt(0_c_int, 1.96_c_double), 0.9750021048517795_c_double, &
                        1e-15_c_double, 'mvstdt with nu = 0 is normal')
        do i = 1, size(t)
            ! Cauchy (nu = 1) and nu = 2 in closed form; 1 / density of the Cauchy.
            call check_near(studnt(1_c_int, t(i)), 0.5_c_double + atan(t(i)) / pi, &
                            1e-15_c_double, 'studnt, nu = 1')
            call check_near(mvstdt(2_c_int, t(i)), &
                            0.5_c_double + t(i) / (2.0_c_double * sqrt(2.0_c_double + t(i)**2)), &
                            1e-15_c_double, 'mvstdt, nu = 2')
            call check_near(stdjac(1_c_int, t(i)), pi * (1.0_c_double + t(i)**2), &
                            1e-13_c_double * (1.0_c_double + t(i)**2), 'stdjac, nu = 1')
        end do
        do i = 1, size(p)
            call check_near(stdinv(1_c_int, p(i)), tan(pi * (p(i) - 0.5_c_double)), &
                            1e-12_c_double, 'stdinv, nu = 1')
            call check_near(studnt(7_c_int, stdinv(7_c_int, p(i))), p(i), 1e-14_c_double, &
                            'studnt(stdinv(p)) = p')
        end do
    end subroutine univariate_routines

    subroutine bivariate_routines()
        real(c_double) :: zero(2) = 0.0_c_double, r, v
        integer(c_int) :: upper_only(2) = 0, lower_only(2) = 1
        integer :: i
        do i = -2, 2
            r = 0.4_c_double * i
            if (abs(r) >= 1.0_c_double) r = sign(0.9_c_double, r)
            ! The first family's single-precision constants: within 5.3e-9.
            call check_near(bvnu(0.0_c_double, 0.0_c_double, r), orthant2(r), 1e-8_c_double, &
                            'bvnu orthant')
            call check_near(mvbvu(0.0_c_double, 0.0_c_double, r), orthant2(r), 1e-15_c_double, &
                            'mvbvu orthant')
            call check_near(bvn(zero, zero, upper_only, r), orthant2(r), 1e-8_c_double, &
                            'bvn, codes 0')
            call check_near(mvbvn(zero, zero, lower_only, r), orthant2(r), 1e-15_c_double, &
                            'mvbvn, codes 1')
            call check_near(mvbvtl(3_c_int, 0.0_c_double, 0.0_c_double, r), orthant2(r), &
                            1e-14_c_double, 'mvbvtl orthant')
            call check_near(mvbvt(4_c_int, zero, zero, lower_only, r), orthant2(r), &
                            1e-14_c_double, 'mvbvt, codes 1')
            call smvbvt(v, 5_c_int, zero, zero, upper_only, r)
            call check_near(v, orthant2(r), 1e-14_c_double, 'smvbvt, codes 0')
            ! Both outside [0, inf): both below 0.
            call check_near(mvbvtc(6_c_int, zero, zero, lower_only, r), orthant2(r), &
                            1e-14_c_double, 'mvbvtc, codes 1')
        end do
    end subroutine bivariate_routines

    ! prod(2 w(i)) over the unit cube: 1, and of degree 3, so the rule is exact.
    function product_density(nvar, w) bind(c) result(f)
        integer(c_int), intent(in) :: nvar
        real(c_double), intent(in) :: w(nvar)
        real(c_double) :: f
        f = product(2.0_c_double * w)
    end function product_density

    function one(nvar, w) bind(c) result(f)
        integer(c_int), intent(in) :: nvar
        real(c_double), intent(in) :: w(nvar)
        real(c_double) :: f
        f = 1.0_c_double + 0.0_c_double * w(1)
    end function one

    subroutine cubature_engine()
        integer(c_int), parameter :: lwork = 8000
        integer(c_int), parameter :: genpts(6) = [1, 4, 4, 4, 4, 4] ! two variables
        real(c_double) :: work(lwork), errest, result, wts(6, 4), gens(2, 6)
        real(c_double) :: a(2), b(2), hwid(2), centre(2), z(2), x(2), g(2), dif(2), err, est
        real(c_double) :: heap(2), rgnerr(2)
        integer(c_int) :: minevl, inform, axis, ndifev

        minevl = 0
        call adapt(3_c_int, minevl, 20000_c_int, c_funloc(product_density), 1e-10_c_double, &
                   0.0_c_double, lwork, work, errest, result, inform)
        call check_near(result, 1.0_c_double, 1e-14_c_double, 'adapt of a cubic')
        call check(inform == 0 .and. minevl > 0, 'adapt status and evaluations')

        ! The basic rule's weights with the point counts sum to 1.
        call bsinit(2_c_int, wts, 6_c_int, gens)
        call check_near(sum(genpts * wts(:, 1)), 1.0_c_double, 1e-14_c_double, 'bsinit weights')
        call rulnrm(6_c_int, 4_c_int, genpts, wts, 2.0_c_double)
        call check_near(sum(genpts * wts(:, 1)), 1.0_c_double, 1e-14_c_double, &
                        'rulnrm keeps the basic rule')

        ! A constant integrand: fulsum counts the points of a generator,
        ! basrul integrates it exactly, differ takes the axes in turn.
        centre = 0.5_c_double
        hwid = 0.5_c_double
        g = [0.5_c_double, 0.0_c_double]
        call check_near(fulsum(2_c_int, centre, hwid, x, g, c_funloc(one)), 4.0_c_double, &
                        0.0_c_double, 'fulsum of (l, 0) in two variables: 4 points')
        a = 0.0_c_double
        b = 1.0_c_double
        call bsinit(2_c_int, wts, 6_c_int, gens)
        call basrul(2_c_int, a, b, hwid, c_funloc(one), wts, 6_c_int, gens, centre, z, err, est)
        call check_near(est, 1.0_c_double, 1e-14_c_double, 'basrul of 1')
        call check(abs(err) <= 1e-14_c_double, 'basrul error of 1')
        axis = 0
        call differ(2_c_int, a, b, hwid, z, dif, c_funloc(one), axis, ndifev)
        call check(axis == 1 .and. ndifev > 0 .and. all(dif == 0.0_c_double), 'differ, first')
        call differ(2_c_int, a, b, hwid, z, dif, c_funloc(one), axis, ndifev)
        call check(axis == 2, 'differ, second axis in turn')

        ! Region 2, of the larger error, goes to the top of the heap.
        heap = [1.0_c_double, 2.0_c_double]
        rgnerr = [0.1_c_double, 0.5_c_double]
        call trestr(2_c_int, 2_c_int, heap, rgnerr)
        call check(nint(heap(1)) == 2 .and. nint(heap(2)) == 1, 'trestr')
    end subroutine cubature_engine

    subroutine classic_drivers_and_parts()
        real(c_double) :: lower(5) = 0.0_c_double, upper(5) = 0.0_c_double, correl(10) = 0.5_c_double
        integer(c_int) :: infin(5) = 1, inform, infi(3)
        real(c_double) :: error, value, d, e, a(3), b(3), cov(6), want(2)
        call sadmvn(5_c_int, lower, upper, infin, correl, 100000_c_int, 1e-6_c_double, &
                    0.0_c_double, error, value, inform)
        call check_near(value, 1.0_c_double / 6.0_c_double, 1e-5_c_double, 'sadmvn orthant')
        call check(inform == 0, 'sadmvn status')
        call sadmvt(3_c_int, 5_c_int, lower, upper, infin, correl, 100000_c_int, &
                    1e-6_c_double, 0.0_c_double, error, value, inform)
        call check_near(value, 0.25_c_double, 1e-5_c_double, 'sadmvt orthant')
        call check(inform == 0, 'sadmvt status')
        ! A driver rejects 21 variables: value 0, error 1, status 2.
        call sadmvn(21_c_int, lower, upper, infin, correl, 100000_c_int, 1e-6_c_double, &
                    0.0_c_double, error, value, inform)
        call check(inform == 2 .and. value == 0.0_c_double .and. error == 1.0_c_double, &
                   'sadmvn rejects n = 21')

        call limits(-1.0_c_double, 2.0_c_double, 2_c_int, d, e)
        want = [phi(-1.0_c_double), phi(2.0_c_double)]
        call check(d == want(1) .and. e == want(2), 'limits, code 2: (phi(a), phi(b))')
        call mvtlms(4_c_int, -1.0_c_double, 2.0_c_double, 2_c_int, d, e)
        want = [studnt(4_c_int, -1.0_c_double), studnt(4_c_int, 2.0_c_double)]
        call check(d == want(1) .and. e == want(2), 'mvtlms, code 2: (studnt(a), studnt(b))')
        a = [1.0_c_double, 2.0_c_double, 3.0_c_double]
        b = [10.0_c_double, 20.0_c_double, 30.0_c_double]
        infi = [0, 1, 2]
        cov = [1.0_c_double, 0.1_c_double, 1.0_c_double, 0.2_c_double, 0.3_c_double, 1.0_c_double]
        call rcswap(1_c_int, 3_c_int, a, b, infi, 3_c_int, cov)
        call check(all(a == [3.0_c_double, 2.0_c_double, 1.0_c_double]) .and. &
                   all(b == [30.0_c_double, 20.0_c_double, 10.0_c_double]) .and. &
                   all(infi == [2, 1, 0]), 'rcswap exchanges limits and codes')
    end subroutine classic_drivers_and_parts

    subroutine api_single_problems()
        real(c_double) :: inf, lower(4), upper(4), cov(4, 4), mean(4)
        type(mvprob_options) :: o
        type(mvprob_result) :: r
        integer(c_int) :: status
        inf = ieee_value(inf, ieee_positive_inf)

        o = mvprob_default_options()
        call check(o%max_evaluations == 1000000_c_int64_t .and. o%abs_tol == 1e-5_c_double &
                   .and. o%rel_tol == 0.0_c_double .and. o%threads == 0 .and. &
                   o%method == MVPROB_METHOD_AUTO, 'default options')

        ! Orthant of four equicorrelated variables, variance 4 and mean 1:
        ! P(X > 1) = 1/5, with and without the optional arguments (one
        ! factor: the one-factor quadrature, method direct).
        lower = 1.0_c_double
        upper = inf
        cov = 4.0_c_double * equicorrelated(4, 0.5_c_double)
        mean = 1.0_c_double
        o%abs_tol = 1e-7_c_double
        status = mvprob_normal_probability(4_c_int, lower, upper, cov, mean, o, r)
        call check(status == MVPROB_CONVERGED .and. r%status == status, 'normal status')
        call check_near(r%value, 0.2_c_double, r%error_bound, 'normal orthant within its bound')
        call check(r%error_bound <= 1e-7_c_double .and. r%evaluations > 0 .and. &
                   r%method == MVPROB_METHOD_DIRECT, 'normal bound and method')
        lower = 0.0_c_double
        status = mvprob_normal_probability(4_c_int, lower, upper, cov, result=r)
        call check_near(r%value, 0.2_c_double, r%error_bound, 'normal, defaults, zero mean')

        ! The same orthant of a Student t vector about location 2.
        status = mvprob_t_probability(4_c_int, lower + 2.0_c_double, upper, cov, 3.0_c_double, &
                                      mean + 1.0_c_double, o, r)
        call check(status == MVPROB_CONVERGED, 't status')
        call check_near(r%value, 0.2_c_double, r%error_bound, 't orthant within its bound')

        ! One variable: answered directly.
        status = mvprob_t_probability(1_c_int, [-inf], [0.0_c_double], [9.0_c_double], 1.0_c_double, &
                                      result=r)
        call check(r%method == MVPROB_METHOD_DIRECT, 'one variable: direct')
        call check_near(r%value, 0.5_c_double, 1e-15_c_double, 'one variable: 1/2')
    end subroutine api_single_problems

    subroutine api_batches_and_rejections()
        real(c_double) :: inf, lower(3, 2), upper(3, 2), cov(3, 3)
        type(mvprob_result) :: rs(2), r
        integer(c_int) :: status
        inf = ieee_value(inf, ieee_positive_inf)
        ! Two rows of limits (column k of the Fortran array is row k in C):
        ! the positive orthant, 1/4, and the negative one, 1/4 as well.
        cov = equicorrelated(3, 0.5_c_double)
        lower(:, 1) = 0.0_c_double
        upper(:, 1) = inf
        lower(:, 2) = -inf
        upper(:, 2) = 0.0_c_double
        status = mvprob_normal_probabilities(2_c_int, 3_c_int, lower, upper, cov, results=rs)
        call check(status == MVPROB_CONVERGED, 'normal batch status')
        call check_near(rs(1)%value, 0.25_c_double, rs(1)%error_bound, 'normal batch, row 1')
        call check_near(rs(2)%value, 0.25_c_double, rs(2)%error_bound, 'normal batch, row 2')
        status = mvprob_t_probabilities(2_c_int, 3_c_int, lower, upper, cov, 2.0_c_double, &
                                        results=rs)
        call check(status == MVPROB_CONVERGED, 't batch status')
        call check_near(rs(1)%value, 0.25_c_double, rs(1)%error_bound, 't batch, row 1')
        call check_near(rs(2)%value, 0.25_c_double, rs(2)%error_bound, 't batch, row 2')

        ! Rejections come back with a status, a NaN value and a message.
        status = mvprob_normal_probability(0_c_int, lower, upper, cov, result=r)
        call check(status == MVPROB_INVALID_INPUT .and. r%value /= r%value, 'n = 0 rejected')
        call check(index(message_of(r), 'n = 0') == 1, 'n = 0 message: '//message_of(r))
        status = mvprob_t_probability(3_c_int, lower, upper, cov, 0.0_c_double, result=r)
        call check(status == MVPROB_INVALID_INPUT .and. index(message_of(r), 'df = 0') == 1, &
                   'df = 0 rejected: '//message_of(r))
        call check(index(c_string(mvprob_status_message(MVPROB_INVALID_INPUT)), &
                         'invalid_input') == 1, 'status message')
        call check(len(c_string(mvprob_version())) >= 5, 'version '//c_string(mvprob_version()))
    end subroutine api_batches_and_rejections
end program test_fortran
